#pragma once
// What a job on the issuing thread sees of the window and what it changes there. Made on the
// window's thread when the job is handed over: the window values as they are at that moment (a
// number or a length typed later counts from the next job on). The job reads and changes this
// copy; every change is kept, in order, and applied to the window on its thread as one report.

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "issuing/WindowValues.h"

namespace numora::issuing {

class WindowReport : public WindowValues {
public:
    // Window's thread. Button4, Edit2's read-only state and Timer1 have no reading: a job that
    // changes them hands the change on, and the batch's state is BatchControl's.
    explicit WindowReport(WindowValues& window);

    std::string text(TextValue which) const override;
    void setText(TextValue which, const std::string& value) override;
    void setLabel2(const base::Sentence& message) override;
    void setLabel10(const base::Sentence& count) override;
    bool checkBox1() const override { return checkBox1_; }
    void setCheckBox1(bool checked) override;
    std::int32_t selectedPosition(ListValue which) const override;
    void selectPosition(ListValue which, std::int32_t position) override;
    void clearMemo1() override;
    void addMemo1Line(const base::Sentence& line) override;
    void showMemo1(const std::vector<base::Sentence>& lines) override;
    void repaintLabel2() override;
    void setButton4Enabled(bool enabled) override;
    void setEdit2ReadOnly(bool readOnly) override;
    void setTimer1Active(bool active) override;
    void refreshRecord() override;
    void setProgress(const base::Sentence& progress) override;
    // Straight to the window (any thread).
    void post(std::function<void()> task) override { window_.post(std::move(task)); }

    // The job failed with this exception: it is thrown again on the window's thread once the
    // changes made before it are applied (the window shows it as a handler's error).
    void fail(std::exception_ptr error) { error_ = std::move(error); }

    // Window's thread. Applies the changes; `controls` false: only what they say about the card
    // (Edit1, Label10, Memo1, the record), not Label2 or the state of the buttons and timers (a
    // report of a batch that was stopped meanwhile). An Edit1 that the operator changed since
    // the report was made is left as typed. Then throws the job's exception, if any.
    void applyTo(WindowValues& window, bool controls) const;

private:
    enum class Kind { CardFact, Label2, Control, Edit1 };
    void keep(Kind kind, std::function<void(WindowValues&)> change);

    WindowValues& window_;
    std::string edit1Shown_;  // Edit1 when the report was made
    std::array<std::string, 3> texts_;
    bool checkBox1_ = false;
    std::array<std::int32_t, 3> positions_{};
    struct Change {
        Kind kind;
        std::function<void(WindowValues&)> apply;
    };
    std::vector<Change> changes_;
    std::exception_ptr error_;
};

}  // namespace numora::issuing
