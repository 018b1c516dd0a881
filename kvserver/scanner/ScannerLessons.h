#pragma once
// Lessons for the content scanner (LRN): a message the user deleted was spam, one the user salvaged
// (and the mail server took) was good. The service reads the message at once from the user's own
// quarantine, following no link, before the deletion that comes next; it takes off the mail
// commands of the file's head and the dot-stuffing and hands the message to rspamd's controller in
// the background. The user's action never waits for the scanner: a lesson that fails is a log
// line, and one that rspamd had learned already is no failure.
#include "stores/CommandOutcome.h"
#include "domain/protocol/CommandFrame.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kvserver {

// A message of the UID frame's own quarantine (the administrator's own folder for "admin"); a
// message id that is not there, such as another user's, is refused.
CommandOutcome TeachScanner(const std::string& userId, std::string_view payload);

// Hands messages to the scanner's controller, one after another on a thread of its own.
class LessonQueue {
public:
    static LessonQueue& Shared();
    ~LessonQueue();

    // False when too much waits already (the scanner is away or slow); the lesson is then dropped.
    bool Post(korvane::Lesson lesson, std::string message, std::string what);
    // Waits until every lesson posted so far has been handed over or has failed; false when
    // `limit` passed first.
    bool WaitUntilDone(std::chrono::milliseconds limit);
    // Ends the thread once the lesson in hand is done; what still waits is dropped, and the log
    // says how much. A later Post starts it again.
    void Stop();

private:
    struct Item {
        korvane::Lesson lesson;
        std::string message;
        std::string what; // "message 1002 of jo", for the log
    };

    void Work();
    static void HandOver(const Item& item);

    std::mutex guard_;
    std::condition_variable changed_;
    std::deque<Item> waiting_;
    std::size_t waitingBytes_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace kvserver
