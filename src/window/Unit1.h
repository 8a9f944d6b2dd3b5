#pragma once
// TForm1, the operator's window: three tabs (making cards, parameters, the record with the card
// check), the message line, the status bar with its clock, and the two timers. The window holds the controls; every handler
// hands its work to issuing::BatchControl and runs through RunHandler, so an error that a
// handler does not handle shows the default error box and the program goes on.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/StationFiles.h"
#include "issuing/BatchControl.h"
#include "issuing/WindowValues.h"
#include "reader/Reader.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;

namespace numora::window {

class FilteredEdit;
class OfficeWindow;
class RecordTab;

// The window's title: "NumoraV", the version (base/Version.h) and a blank.
QString WindowCaption();

class TForm1 : public QWidget, public issuing::WindowValues {
public:
    // Builds the window over the station's files and runs FormCreate.
    TForm1(reader::Reader& reader, config::StationFiles files, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls.
    QLabel* Label2;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QLabel* Label3;
    FilteredEdit* Edit1;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Label10;
    QPlainTextEdit* Memo1;
    // Issuing to people (issue_to queue or desk); hidden for the counter: the batch's progress
    // under the count, the queue's skip and the desk's find field with the holders it found.
    QLabel* LabelProgress;
    QPushButton* ButtonSkip;
    QLineEdit* EditFind;
    QComboBox* ComboHolders;
    // The parameters tab and the record tab are built when first shown (their controls, the
    // lists above all, would cost the start-up more memory than the rest of the window); until
    // then their controls are null.
    QWidget* TabSheet2;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label4 = nullptr;
    FilteredEdit* Edit2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLabel* Label6 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QLabel* Label8 = nullptr;
    FilteredEdit* Edit4 = nullptr;
    QLabel* LabelIssueTo = nullptr;
    QComboBox* ComboIssueTo = nullptr;  // counter, queue, desk
    QWidget* TabSheet3;
    RecordTab* RecordPanel = nullptr;
    // The office window, made when the record tab first opens it.
    OfficeWindow* Office = nullptr;
    QTimer* Timer1;
    QTimer* Timer2;

    // Handlers.
    void FormCreate();
    void Button4Click();
    // A batch start was refused for want of the master key's token PIN: asks the operator for it
    // (once per session: the token stays logged in) and starts the batch again with it.
    void AskTokenPin();
    void Button5Click();
    void Timer1Timer();
    void Timer2Timer();
    bool Edit1KeyPress(char32_t typed);
    bool Edit2KeyPress(char32_t typed);
    bool Edit4KeyPress(char32_t typed);
    void ComboBox2Change();
    void ComboBox3Change();
    void CheckBox1Click();

    issuing::BatchControl& control() { return control_; }

    // The system alert sound for a refused character (QApplication::beep unless replaced).
    std::function<void()> alertSound;

    // Window values over the controls.
    std::string text(issuing::TextValue which) const override;
    void setText(issuing::TextValue which, const std::string& value) override;
    void setLabel2(const base::Sentence& message) override;
    void setLabel10(const base::Sentence& count) override;
    // What the issuing layer put into Label2, as it said it.
    const base::Sentence& label2Sentence() const { return label2_; }
    bool checkBox1() const override;
    // Does not run CheckBox1Click: the caller decides (start-up runs it on a change of state).
    void setCheckBox1(bool checked) override;
    std::int32_t selectedPosition(issuing::ListValue which) const override;
    // A position outside the list leaves the list without a selection.
    void selectPosition(issuing::ListValue which, std::int32_t position) override;
    void clearMemo1() override;
    void addMemo1Line(const base::Sentence& line) override;
    // Leaves the box alone when it shows these lines already (an idle tick repeats them).
    void showMemo1(const std::vector<base::Sentence>& lines) override;
    // Lines the info box shows first, above what it shows now and whatever it is given later
    // (the demo's what-to-click).
    void setMemo1Preface(const std::vector<base::Sentence>& lines);
    // Paints the label at once, unless it was painted so since its text last changed.
    void repaintLabel2() override;
    // Label2's type size: the largest that shows its whole text, down to 10 pixels; false when
    // even that is too large (the line then shows what fits of it, ending with "…").
    bool fitLabel2();
    void setButton4Enabled(bool enabled) override;
    void setEdit2ReadOnly(bool readOnly) override;
    void setTimer1Active(bool active) override;
    // Queued to the window's thread; run as a handler (an error shows the error box).
    void post(std::function<void()> task) override;
    // The record tab, once built, reads the journal again.
    void refreshRecord() override;
    void setProgress(const base::Sentence& progress) override;

private:
    void buildCardTab();
    void buildSettingsTab();
    void buildStatusBar();
    void buildRecordTab();
    void connectHandlers();
    // The card tab's controls of the way of issuing the settings file gives.
    void showIssuingWay();
    bool keyPress(issuing::FilteredEdit edit, char32_t typed);
    bool textInserted(issuing::FilteredEdit edit, const QString& text);
    QComboBox* list(issuing::ListValue which) const;
    template <class Handler>
    void run(Handler&& handler);

    // What the parameters tab's controls show, kept here until they are built.
    struct UnbuiltSettings {
        std::array<std::int32_t, 3> positions{-1, -1, -1};  // ComboBox1, ComboBox2, ComboBox3
        bool checkBox1 = false;
        QString edit2;
        QString edit4;
        bool edit2ReadOnly = false;
    };

    issuing::BatchControl control_;
    const config::StationFiles files_;
    std::optional<UnbuiltSettings> unbuiltSettings_{std::in_place};
    bool label2Repainted_ = false;  // repaintLabel2 ran since Label2's text last changed
    QStringList memo1Preface_;
    // What the issuing layer put into Label2 (the system's sentence); the label shows it in the
    // window's language.
    base::Sentence label2_;
    QString label2Whole_;  // label2_ in the window's language, whole
    QString label2Put_;    // what setLabel2 put into Label2 for it (less where it does not fit)
};

}  // namespace numora::window
