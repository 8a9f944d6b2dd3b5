#pragma once
// The operations the issuing logic needs on the operator's window values. In the program they
// act on the controls of the main window; tests and the headless demo use a plain holder
// (PlainWindowValues). The edits hold data, 8-bit (UTF-8) strings; the message line, the count
// and the info box show sentences (base/Text.h), filled by the window in its language.
//
// | value           | holds                                 | set by                                                  |
// |-----------------|---------------------------------------|---------------------------------------------------------|
// | Edit1           | the next card number                  | the operator, FormCreate, the batch start, a tick       |
// | Edit2           | the length setting                    | the operator, FormCreate                                |
// | Edit4           | key A                                 | the operator, FormCreate                                |
// | ComboBox1-3     | the port, sector and block positions  | the operator, FormCreate, the block guard               |
// | CheckBox1       | skip numbers with a "4"               | the operator, FormCreate                                |
// | Label2          | the message line                      | every handler, the batch start's and the ticks' reports |
// | Label10         | the cards issued in this batch        | the batch start (empty), a tick                         |
// | Memo1           | the info box                          | the batch start, a tick                                 |
// | Button4         | enabled: no batch runs or is prepared | BatchControl, as a batch starts and ends                |
// | Edit2 read-only | a batch runs                          | BatchControl, as a batch starts and ends                |
// | Timer1          | active: the batch ticks               | BatchControl (off while the batch rests or has ended)   |
//
// Button4, Edit2's read-only state and Timer1 only show the batch's state, which BatchControl
// keeps (BatchControl::state()); nothing reads them back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Text.h"

namespace numora::issuing {

enum class TextValue { Edit1, Edit2, Edit4 };
enum class ListValue { ComboBox1, ComboBox2, ComboBox3 };

class WindowValues {
public:
    virtual ~WindowValues() = default;

    // The edits' texts: Edit1, Edit2, Edit4.
    virtual std::string text(TextValue which) const = 0;
    virtual void setText(TextValue which, const std::string& value) = 0;

    // The message line and the count of the batch's cards.
    virtual void setLabel2(const base::Sentence& message) = 0;
    virtual void setLabel10(const base::Sentence& count) = 0;

    virtual bool checkBox1() const = 0;
    virtual void setCheckBox1(bool checked) = 0;

    // Selected position in a list, -1 when nothing is selected.
    virtual std::int32_t selectedPosition(ListValue which) const = 0;
    virtual void selectPosition(ListValue which, std::int32_t position) = 0;

    virtual void clearMemo1() = 0;
    virtual void addMemo1Line(const base::Sentence& line) = 0;
    // The info box shows exactly these lines (a window that shows them already need do nothing).
    virtual void showMemo1(const std::vector<base::Sentence>& lines) {
        clearMemo1();
        for (const auto& line : lines) addMemo1Line(line);
    }

    virtual void repaintLabel2() = 0;

    virtual void setButton4Enabled(bool enabled) = 0;
    virtual void setEdit2ReadOnly(bool readOnly) = 0;
    virtual void setTimer1Active(bool active) = 0;
    // A roster batch, or a batch with a target: how far it has come ("37 / 500"); empty: no
    // progress to show. A window without a place for it ignores it.
    virtual void setProgress(const base::Sentence& progress) { (void)progress; }
    // A card was issued: the record tab, where there is one, reads the journal again.
    virtual void refreshRecord() {}
    // Runs `task` on the window's thread soon, as the window runs its handlers; may be called
    // from any thread. A task still waiting when the window closes is dropped.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace numora::issuing
