#pragma once
// The catalog of boot analytics events: 80 events, each a static field named like the event, in
// catalog order. An event's `name` is also its once-per-device settings key; `TA_EventName` is its
// name in the analytics SDK (empty where it has none: the events of single failure codes). The two
// family events `LoadServerVersionFileError` and `LoadServerVersionLogError` have an empty name.
//
// `value`, the event's six-character token for the host's native SDK, is configuration of the native
// SDK's account: empty until `LoadTokens` reads a tokens file (a JSON object from event name to
// token), which is all-or-nothing. Main thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "launcher/AnalysisCustomEvent.h"

namespace ET {

class SdkDataAnalysisCustomEvent {
public:
    SdkDataAnalysisCustomEvent() = delete;

    static AnalysisCustomEvent SessionBegin;
    static AnalysisCustomEvent LoadServerVersionFileStart;
    static AnalysisCustomEvent LoadServerVersionFileEnd;
    static AnalysisCustomEvent LoadServerVersionFileError;
    static AnalysisCustomEvent LoadServerVersionFileError0;
    static AnalysisCustomEvent LoadServerVersionFileErrorOther;
    static AnalysisCustomEvent LoadServerVersionFileError300;
    static AnalysisCustomEvent LoadServerVersionFileError301;
    static AnalysisCustomEvent LoadServerVersionFileError302;
    static AnalysisCustomEvent LoadServerVersionFileError303;
    static AnalysisCustomEvent LoadServerVersionFileError304;
    static AnalysisCustomEvent LoadServerVersionFileError305;
    static AnalysisCustomEvent LoadServerVersionFileError306;
    static AnalysisCustomEvent LoadServerVersionFileError400;
    static AnalysisCustomEvent LoadServerVersionFileError401;
    static AnalysisCustomEvent LoadServerVersionFileError402;
    static AnalysisCustomEvent LoadServerVersionFileError403;
    static AnalysisCustomEvent LoadServerVersionFileError404;
    static AnalysisCustomEvent LoadServerVersionFileError405;
    static AnalysisCustomEvent LoadServerVersionFileError406;
    static AnalysisCustomEvent LoadServerVersionFileError407;
    static AnalysisCustomEvent LoadServerVersionFileError408;
    static AnalysisCustomEvent LoadServerVersionFileError409;
    static AnalysisCustomEvent LoadServerVersionFileError410;
    static AnalysisCustomEvent LoadServerVersionFileError411;
    static AnalysisCustomEvent LoadServerVersionFileError412;
    static AnalysisCustomEvent LoadServerVersionFileError413;
    static AnalysisCustomEvent LoadServerVersionFileError414;
    static AnalysisCustomEvent LoadServerVersionFileError415;
    static AnalysisCustomEvent LoadServerVersionFileError416;
    static AnalysisCustomEvent LoadServerVersionFileError417;
    static AnalysisCustomEvent LoadServerVersionFileError500;
    static AnalysisCustomEvent LoadServerVersionFileError501;
    static AnalysisCustomEvent LoadServerVersionFileError502;
    static AnalysisCustomEvent LoadServerVersionFileError503;
    static AnalysisCustomEvent LoadServerVersionFileError504;
    static AnalysisCustomEvent LoadServerVersionFileError505;
    static AnalysisCustomEvent DecodeServerVersionFileStart;
    static AnalysisCustomEvent DecodeServerVersionFileEnd;
    static AnalysisCustomEvent DecodeServerVersionFileError;
    static AnalysisCustomEvent LoadServerVersionLogStart;
    static AnalysisCustomEvent LoadServerVersionLogEnd;
    static AnalysisCustomEvent LoadServerVersionLogError;
    static AnalysisCustomEvent LoadServerVersionLogError0;
    static AnalysisCustomEvent LoadServerVersionLogErrorOther;
    static AnalysisCustomEvent LoadServerVersionLogError300;
    static AnalysisCustomEvent LoadServerVersionLogError301;
    static AnalysisCustomEvent LoadServerVersionLogError302;
    static AnalysisCustomEvent LoadServerVersionLogError303;
    static AnalysisCustomEvent LoadServerVersionLogError304;
    static AnalysisCustomEvent LoadServerVersionLogError305;
    static AnalysisCustomEvent LoadServerVersionLogError306;
    static AnalysisCustomEvent LoadServerVersionLogError400;
    static AnalysisCustomEvent LoadServerVersionLogError401;
    static AnalysisCustomEvent LoadServerVersionLogError402;
    static AnalysisCustomEvent LoadServerVersionLogError403;
    static AnalysisCustomEvent LoadServerVersionLogError404;
    static AnalysisCustomEvent LoadServerVersionLogError405;
    static AnalysisCustomEvent LoadServerVersionLogError406;
    static AnalysisCustomEvent LoadServerVersionLogError407;
    static AnalysisCustomEvent LoadServerVersionLogError408;
    static AnalysisCustomEvent LoadServerVersionLogError409;
    static AnalysisCustomEvent LoadServerVersionLogError410;
    static AnalysisCustomEvent LoadServerVersionLogError411;
    static AnalysisCustomEvent LoadServerVersionLogError412;
    static AnalysisCustomEvent LoadServerVersionLogError413;
    static AnalysisCustomEvent LoadServerVersionLogError414;
    static AnalysisCustomEvent LoadServerVersionLogError415;
    static AnalysisCustomEvent LoadServerVersionLogError416;
    static AnalysisCustomEvent LoadServerVersionLogError417;
    static AnalysisCustomEvent LoadServerVersionLogError500;
    static AnalysisCustomEvent LoadServerVersionLogError501;
    static AnalysisCustomEvent LoadServerVersionLogError502;
    static AnalysisCustomEvent LoadServerVersionLogError503;
    static AnalysisCustomEvent LoadServerVersionLogError504;
    static AnalysisCustomEvent LoadServerVersionLogError505;
    static AnalysisCustomEvent DownloadUpdateFileStart;
    static AnalysisCustomEvent DownloadUpdateFileEnd;
    static AnalysisCustomEvent InitCodeStart;
    static AnalysisCustomEvent InitCodeEnd;

    // Every event, in catalog order.
    static std::span<AnalysisCustomEvent* const> All();

    // Sets every token from the file: one token for each of the 78 named events, six lower-case
    // letters or digits. Returns the error (and keeps the tokens as they were) when the file cannot be
    // read or parsed, lacks an event, names an unknown one or holds a malformed token; empty on
    // success.
    static std::string LoadTokens(const std::filesystem::path& path);
    // The same, from a map.
    static std::string SetTokens(const std::map<std::string, std::string>& tokens);
    // Whether tokens have been set (they are all-or-nothing).
    [[nodiscard]] static bool HasTokens();
    // Back to no tokens, as a fresh process starts.
    static void ClearTokens();

    // The event of a configuration fetch failure code: 0 and -1 give `...Error0`, 300 to 306, 400 to
    // 417 and 500 to 505 their own event, any other code `...ErrorOther`.
    static AnalysisCustomEvent& ForLoadServerVersionFileErrorCode(int64_t code);
    static AnalysisCustomEvent& ForLoadServerVersionLogErrorCode(int64_t code);
};

}  // namespace ET
