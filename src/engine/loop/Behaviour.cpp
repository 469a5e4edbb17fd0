/*
 * Takes a dying behaviour off its application before the base destructor ends its waits.
 */
#include "engine/loop/Behaviour.h"

#include "engine/loop/Application.h"

namespace Engine {

Behaviour::~Behaviour() {
    if (application) application->Remove(*this);
}

}  // namespace Engine
