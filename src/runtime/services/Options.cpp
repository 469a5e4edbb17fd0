/*
 * Holds the one replaceable options object of the process; assigning null installs a fresh default
 * set, so the slot stays filled.
 */
#include "runtime/services/Options.h"

namespace ET {

namespace {
std::shared_ptr<Options>& Slot() {
    static std::shared_ptr<Options> instance = std::make_shared<Options>();
    return instance;
}
}  // namespace

Options& Options::Instance() {
    return *Slot();
}

void Options::SetInstance(std::shared_ptr<Options> options) {
    Slot() = options ? std::move(options) : std::make_shared<Options>();
}

}  // namespace ET
