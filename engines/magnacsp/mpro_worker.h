// One library call on a worker thread while the calling thread keeps the host's window messages flowing:
// the caller waits in steps of 500 ms and runs one step of the host's message loop after every step that
// ends without the result. Used where the library may wait for the user (a reader with a display asks
// for confirmation) or for a slow device.
#pragma once

#include <cstdint>
#include <functional>

namespace magnacsp {

// Runs Call on a new thread and answers its result once the thread has ended. An exception inside Call
// answers Failure.
int32_t RunOnWorker(const std::function<int32_t()>& Call, int32_t Failure);

// Called after each message-loop step of a waiting caller (tests count the steps); nil for none.
using TMessageStepHook = void (*)();
void SetMessageStepHook(TMessageStepHook Hook);

}  // namespace magnacsp
