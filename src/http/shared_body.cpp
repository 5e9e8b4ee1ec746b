/*
 * Shares a reply body read-only; bodies of returnFreedFrom bytes or more also return freed memory
 * when released.
 */
#include "http/shared_body.h"

#include "freed_memory.h"

namespace http {

std::shared_ptr<const std::string> sharedBody(std::string bytes) {
    if (bytes.size() < returnFreedFrom) return std::make_shared<const std::string>(std::move(bytes));
    // A custom deleter rules out make_shared here.
    return std::shared_ptr<const std::string>(new std::string(std::move(bytes)), [](const std::string* body) {
        delete body;
        returnFreedMemory();
    });
}

} // namespace http
