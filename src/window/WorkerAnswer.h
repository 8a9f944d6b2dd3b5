#pragma once
// A question that can wait, asked on a worker thread of the window: its answer, or why there is
// none, comes back to the window's thread.

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "base/Text.h"
#include "journal/CardLife.h"
#include "journal/Journal.h"

namespace numora::window {

// Runs `job` on `pool`; then, on `context`'s thread, `answered` with its answer or `failed` with
// why there is none: the sentence of a journal error or of a refused card-life action, another
// exception's own words. The pool's owner waits for (or drops) its jobs before `context` goes.
template <class Answer>
void AnswerOnWindow(QThreadPool& pool, QObject* context, std::function<Answer()> job,
                    std::function<void(Answer)> answered, std::function<void(const base::Sentence&)> failed) {
    pool.start([context, job = std::move(job), answered = std::move(answered), failed = std::move(failed)] {
        std::optional<Answer> answer;
        base::Sentence problem;
        try {
            answer = job();
        } catch (const journal::CardLifeError& e) {
            problem = e.sentence();
        } catch (const journal::JournalError& e) {
            problem = e.sentence();
        } catch (const std::exception& e) {
            problem = base::Verbatim(e.what());
        }
        QMetaObject::invokeMethod(
            context,
            [answer = std::move(answer), problem = std::move(problem), answered, failed] {
                if (answer) answered(*answer);
                else failed(problem);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace numora::window
