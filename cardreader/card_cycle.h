// One card operation's PC/SC cycle: context, reader list or card connection, and their
// clean-up, with the failure convention. Whatever the cycle still holds when it ends (on a
// failure, or when an exception passes through) is given back without looking at the results;
// on the way to a success the closing calls are checked like any other.
#ifndef SLVSCRD_CARD_CYCLE_H
#define SLVSCRD_CARD_CYCLE_H

#include "card_state.h"
#include "pcsc_api.h"

#include <exception>
#include <new>

namespace slvscrd {

class CardCycle {
public:
    // `callName` begins the messages of failed PC/SC calls, `operationName` the transmit and
    // exception messages (they differ only for the card probe). Clears the service log.
    CardCycle(const char* callName, const char* operationName);
    explicit CardCycle(const char* name) : CardCycle(name, name) {}
    ~CardCycle();
    CardCycle(const CardCycle&) = delete;
    CardCycle& operator=(const CardCycle&) = delete;

    bool establish();
    // Lists the readers. Gives false on a failure; *list is null when there are no readers.
    bool listReaders(const char** list);
    bool freeList();
    // Connects to the reader; gives the raw result so the caller can treat ordinary answers.
    LONG connect(const char* reader);
    // Reports a failed connect (or any call) by the convention and gives everything back.
    void fail(const char* call, LONG result);
    DWORD activeProtocol() const { return protocol_; }
    // Sends a command with the given header; traces it. False (reported) when it fails.
    bool transmit(const SCARD_IO_REQUEST* header, const uint8_t* command, std::size_t length,
                  uint8_t* answer, DWORD* answerLength);
    bool disconnect();
    bool release();
    const char* operationName() const { return operation_; }

private:
    void closeQuietly();

    const char* call_;
    const char* operation_;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    char* list_ = nullptr;
    DWORD protocol_ = 0;
    bool hasContext_ = false;
    bool hasCard_ = false;
};

// Runs a card operation's body; an exception that leaves it becomes the operation's exception
// message and the failure value.
template <typename Result, typename Body>
Result guarded(const char* operation, Result failure, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportException(operation, "bad allocation");
    } catch (const std::exception& e) {
        reportException(operation, e.what());
    } catch (...) {
        reportException(operation, "unknown exception");
    }
    return failure;
}

}  // namespace slvscrd

#endif
