#pragma once
// A game code module built outside the core's tree.

#include "runtime/core/Module.h"

const ET::Module& ConsumerModule();
// Runs a few frames with a tower that counts its updates; returns the count.
int RunConsumerGame();
