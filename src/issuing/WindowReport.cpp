#include "issuing/WindowReport.h"

#include <utility>

namespace numora::issuing {
namespace {

constexpr TextValue kTexts[] = {TextValue::Edit1, TextValue::Edit2, TextValue::Edit4};
constexpr ListValue kLists[] = {ListValue::ComboBox1, ListValue::ComboBox2, ListValue::ComboBox3};

std::size_t at(TextValue which) { return static_cast<std::size_t>(which); }
std::size_t at(ListValue which) { return static_cast<std::size_t>(which); }

}  // namespace

WindowReport::WindowReport(WindowValues& window) : window_(window), checkBox1_(window.checkBox1()) {
    for (const TextValue which : kTexts) texts_[at(which)] = window.text(which);
    for (const ListValue which : kLists) positions_[at(which)] = window.selectedPosition(which);
    edit1Shown_ = texts_[at(TextValue::Edit1)];
}

std::string WindowReport::text(TextValue which) const { return texts_[at(which)]; }

void WindowReport::setText(TextValue which, const std::string& value) {
    texts_[at(which)] = value;
    keep(which == TextValue::Edit1 ? Kind::Edit1 : Kind::Control,
         [which, value](WindowValues& w) { w.setText(which, value); });
}

void WindowReport::setLabel2(const base::Sentence& message) {
    keep(Kind::Label2, [message](WindowValues& w) { w.setLabel2(message); });
}

void WindowReport::setLabel10(const base::Sentence& count) {
    keep(Kind::CardFact, [count](WindowValues& w) { w.setLabel10(count); });
}

void WindowReport::setCheckBox1(bool checked) {
    checkBox1_ = checked;
    keep(Kind::Control, [checked](WindowValues& w) { w.setCheckBox1(checked); });
}

std::int32_t WindowReport::selectedPosition(ListValue which) const { return positions_[at(which)]; }

void WindowReport::selectPosition(ListValue which, std::int32_t position) {
    positions_[at(which)] = position;
    keep(Kind::Control, [which, position](WindowValues& w) { w.selectPosition(which, position); });
}

void WindowReport::clearMemo1() {
    keep(Kind::CardFact, [](WindowValues& w) { w.clearMemo1(); });
}
void WindowReport::addMemo1Line(const base::Sentence& line) {
    keep(Kind::CardFact, [line](WindowValues& w) { w.addMemo1Line(line); });
}
void WindowReport::showMemo1(const std::vector<base::Sentence>& lines) {
    keep(Kind::CardFact, [lines](WindowValues& w) { w.showMemo1(lines); });
}
void WindowReport::repaintLabel2() {
    keep(Kind::Label2, [](WindowValues& w) { w.repaintLabel2(); });
}
void WindowReport::setButton4Enabled(bool enabled) {
    keep(Kind::Control, [enabled](WindowValues& w) { w.setButton4Enabled(enabled); });
}
void WindowReport::setEdit2ReadOnly(bool readOnly) {
    keep(Kind::Control, [readOnly](WindowValues& w) { w.setEdit2ReadOnly(readOnly); });
}
void WindowReport::setTimer1Active(bool active) {
    keep(Kind::Control, [active](WindowValues& w) { w.setTimer1Active(active); });
}
void WindowReport::refreshRecord() {
    keep(Kind::CardFact, [](WindowValues& w) { w.refreshRecord(); });
}

void WindowReport::setProgress(const base::Sentence& progress) {
    keep(Kind::CardFact, [progress](WindowValues& w) { w.setProgress(progress); });
}

void WindowReport::keep(Kind kind, std::function<void(WindowValues&)> change) {
    changes_.push_back({kind, std::move(change)});
}

void WindowReport::applyTo(WindowValues& window, bool controls) const {
    const bool edit1AsShown = window.text(TextValue::Edit1) == edit1Shown_;
    for (const Change& change : changes_) {
        if (change.kind == Kind::Edit1 && !edit1AsShown) continue;
        if (!controls && (change.kind == Kind::Label2 || change.kind == Kind::Control)) continue;
        change.apply(window);
    }
    if (error_) std::rethrow_exception(error_);
}

}  // namespace numora::issuing
