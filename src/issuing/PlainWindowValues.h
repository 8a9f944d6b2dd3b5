#pragma once
// Window values held in plain members: for tests, benchmarks and the headless demo. The message
// line, the count and the info box hold their sentences as written (in Chinese), and the
// sentences themselves.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "config/StationFiles.h"
#include "issuing/WindowValues.h"

namespace numora::issuing {

class PlainWindowValues : public WindowValues {
    template <class Self>
    static auto& fieldOf(Self& self, TextValue which) {
        switch (which) {
        case TextValue::Edit1: return self.Edit1;
        case TextValue::Edit2: return self.Edit2;
        case TextValue::Edit4: break;
        }
        return self.Edit4;
    }

public:
    std::string Edit1, Edit2, Edit4, Label2, Label10;
    base::Sentence Label2Sentence, Label10Sentence;
    std::string Progress;  // as the window shows it (in Chinese)
    bool CheckBox1 = true;
    // ComboBox1, ComboBox2, ComboBox3: a new station's positions.
    std::array<std::int32_t, 3> lists{config::station_setting::kPort.fallback, config::station_setting::kSector.fallback,
                                      config::station_setting::kBlock.fallback};
    std::vector<std::string> Memo1;
    std::vector<base::Sentence> Memo1Sentences;
    bool Button4Enabled = true;
    bool Edit2ReadOnly = false;
    bool Timer1Active = false;
    int Label2Repaints = 0;
    int RecordRefreshes = 0;

    std::string text(TextValue which) const override { return fieldOf(*this, which); }
    void setText(TextValue which, const std::string& value) override { fieldOf(*this, which) = value; }
    void setLabel2(const base::Sentence& message) override {
        Label2Sentence = message;
        Label2 = message.InChinese();
    }
    void setLabel10(const base::Sentence& count) override {
        Label10Sentence = count;
        Label10 = count.InChinese();
    }
    bool checkBox1() const override { return CheckBox1; }
    void setCheckBox1(bool checked) override { CheckBox1 = checked; }
    std::int32_t selectedPosition(ListValue which) const override { return lists[static_cast<std::size_t>(which)]; }
    void selectPosition(ListValue which, std::int32_t position) override { lists[static_cast<std::size_t>(which)] = position; }
    void clearMemo1() override {
        Memo1.clear();
        Memo1Sentences.clear();
    }
    void addMemo1Line(const base::Sentence& line) override {
        Memo1.push_back(line.InChinese());
        Memo1Sentences.push_back(line);
    }
    void repaintLabel2() override { ++Label2Repaints; }
    void setButton4Enabled(bool enabled) override { Button4Enabled = enabled; }
    void setEdit2ReadOnly(bool readOnly) override { Edit2ReadOnly = readOnly; }
    void setTimer1Active(bool active) override { Timer1Active = active; }
    void refreshRecord() override { ++RecordRefreshes; }
    void setProgress(const base::Sentence& progress) override { Progress = progress.InChinese(); }
    // Posted tasks wait until RunPosted runs them, on the caller's thread.
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(postedMutex_);
            posted_.push_back(std::move(task));
        }
        postedChanged_.notify_all();
    }
    // Runs the tasks posted so far; returns how many.
    std::size_t RunPosted() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(postedMutex_);
            tasks.swap(posted_);
        }
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            try {
                tasks[i]();
            } catch (...) {
                // As a window's handler: the error goes to the caller; the tasks after it still run later.
                std::lock_guard lock(postedMutex_);
                posted_.insert(posted_.begin(), std::make_move_iterator(tasks.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                               std::make_move_iterator(tasks.end()));
                throw;
            }
        }
        return tasks.size();
    }
    // Runs posted tasks as they come (the window's event loop) until `done` says so, at most
    // `timeout`; true when done.
    bool RunPostedUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            RunPosted();
            if (done()) return true;
            std::unique_lock lock(postedMutex_);
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            // `done` may wait on other threads than the posting ones: looked at again now and then.
            postedChanged_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(1)),
                                      [this] { return !posted_.empty(); });
        }
    }

private:
    std::mutex postedMutex_;
    std::condition_variable postedChanged_;
    std::vector<std::function<void()>> posted_;

};

}  // namespace numora::issuing
