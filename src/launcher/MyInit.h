#pragma once
// The launcher's start sequence, as far as it runs without the loading screen's widgets: the
// configuration document (fetch, decode, required download servers), the bundle settings of the
// server environment and the content update with its progress callback. CheckAndLoadBundle is one
// attempt; after false the reload panel is due and a new attempt fetches the document again.
//
// What the loading screen would show is kept in `screen` (reload panel, slider, update display and
// the last progress report) until the widgets take it over. Main thread only; attempts do not
// overlap (the content update refuses a second concurrent run). Destroying the launcher while a run
// waits ends the run without touching it.

#include <memory>
#include <string>

#include "clientconfig/MyInitState.h"
#include "content/UpdateStatusCode.h"
#include "engine/catalog/AsyncOperation.h"
#include "engine/loop/WaitOwner.h"
#include "runtime/core/Action.h"
#include "runtime/task/ETTask.h"

namespace ET {

class MyInit : public MyInitState, public Engine::WaitOwner {
public:
    MyInit() = default;
    ~MyInit() { DropWaits(); }
    MyInit(const MyInit&) = delete;
    MyInit& operator=(const MyInit&) = delete;

    // Hides the loading screen: the start sequence adds to it, the game code invokes it once its first
    // screen is up.
    static inline Multicast<> CloseLoadingUIAction;

    // Launch settings the start sequence reads.
    bool BeIgnoreCheckAddressablesUpdate = false;
    bool BeUseRuntimeDialogHelper = true;

    // The status of the content update's last report; None until one arrives.
    Engine::AsyncOperationStatus loadStatus = Engine::AsyncOperationStatus::None;

    struct LoadingScreenState {
        bool reroadGoActive = false;
        bool sliderActive = false;
        bool startUpdate = false;
        float progress = 0;
        std::string message;
        Lark::UpdateStatusCode updateStatusCode{};
    } screen;

    // Document and content update; true when the content is ready.
    ETTask<bool> CheckAndLoadBundle();
    void OnUpdateProgerassCB(Engine::AsyncOperationStatus status, float progress, const std::string& message,
                             Lark::UpdateStatusCode updateStatusCode);

private:
    // Frame waits are tied to this object; the download and the content update are not, so a run
    // checks this token after them and ends (false) when the launcher is gone.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

}  // namespace ET
