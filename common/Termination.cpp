#include "common/Termination.h"

#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"

#include <atomic>
#include <string>

namespace {

// State and signal number share one word, so that each transition is a
// single compare-and-exchange: two threads can never both take one request,
// and the signal handler only ever touches this lock-free atomic.
std::atomic<unsigned> interruptWord(0);

static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler needs a lock-free atomic");

constexpr unsigned stateMask = 0xFFu;

std::atomic<int> stopSignalNumber(0);

// Every request counts here, the ones that find a request pending too: a
// command that was asked to stop at its next safe point is stopped at once
// when another request comes while it gets there.
std::atomic<unsigned> requestCount(0);

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

unsigned stateOf(unsigned word)
{
    return word & stateMask;
}

unsigned signalOf(unsigned word)
{
    return word >> 8;
}

}  // namespace

int requestTermination(int signalNumber)
{
    requestCount.fetch_add(1);
    unsigned expected = 0;
    const unsigned desired = 1u | (static_cast<unsigned>(signalNumber) << 8);
    // Only the idle state (word 0) moves; a recorded request keeps its signal.
    if (interruptWord.compare_exchange_strong(expected, desired)) {
        return 0;
    }
    return static_cast<int>(stateOf(expected));
}

bool takeTerminationRequest()
{
    unsigned word = interruptWord.load();
    while (stateOf(word) == 1) {
        if (interruptWord.compare_exchange_weak(word, (word & ~stateMask) | 2u)) {
            return true;
        }
    }
    return false;
}

void checkTermination()
{
    unsigned word = interruptWord.load();
    for (;;) {
        unsigned state = stateOf(word);
        if (state != 1 && state != 2) {
            return;
        }
        if (interruptWord.compare_exchange_weak(word, (word & ~stateMask) | 3u)) {
            break;
        }
    }
    const unsigned signalNumber = signalOf(word);
    // Catalog texts are fetched before the line starts: a first lookup may log lines of its own.
    const std::string product = Messages::getMessage("Morvane");
    const error canceled = userCancelError();
    {
        Log::Line line(Log::info);
        line << "\n" << product << " process has received termination signal and stopped working";
        if (signalNumber != 0) {
            line << " (signal number " << signalNumber << ").";
        } else {
            line << ".";
        }
    }
    throw canceled;
}

error userCancelError()
{
    error e(error::classUser, error::repeatLater, error::stateUnsure, error::supportNone);
    e << Messages::getMessage("user_canceled");
    return e;
}

void noteStopSignal(int signalNumber)
{
    int none = 0;
    stopSignalNumber.compare_exchange_strong(none, signalNumber);
}

int stopSignal()
{
    return stopSignalNumber.load();
}

bool wasTerminated()
{
    return stateOf(interruptWord.load()) == 3;
}

void resetTermination()
{
    interruptWord.store(0);
    requestCount.store(0);
}

int terminationSignal()
{
    return static_cast<int>(signalOf(interruptWord.load()));
}

unsigned terminationRequests()
{
    return requestCount.load();
}
