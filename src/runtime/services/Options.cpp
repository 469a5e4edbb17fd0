#include "runtime/services/Options.h"

namespace ET {

namespace {
// Lives for the process, past static destruction, so that the options read inline never dangle.
std::shared_ptr<Options>& Slot() {
    static auto* instance = new std::shared_ptr<Options>(std::make_shared<Options>());
    return *instance;
}
}  // namespace

Options* Options::current = nullptr;

Options& Options::MakeInstance() {
    current = Slot().get();
    return *current;
}

void Options::SetInstance(std::shared_ptr<Options> options) {
    Slot() = options ? std::move(options) : std::make_shared<Options>();
    current = Slot().get();
}

}  // namespace ET
