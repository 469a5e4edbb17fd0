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

    static constinit AnalysisCustomEvent SessionBegin;
    static constinit AnalysisCustomEvent LoadServerVersionFileStart;
    static constinit AnalysisCustomEvent LoadServerVersionFileEnd;
    static constinit AnalysisCustomEvent LoadServerVersionFileError;
    static constinit AnalysisCustomEvent LoadServerVersionFileError0;
    static constinit AnalysisCustomEvent LoadServerVersionFileErrorOther;
    static constinit AnalysisCustomEvent LoadServerVersionFileError300;
    static constinit AnalysisCustomEvent LoadServerVersionFileError301;
    static constinit AnalysisCustomEvent LoadServerVersionFileError302;
    static constinit AnalysisCustomEvent LoadServerVersionFileError303;
    static constinit AnalysisCustomEvent LoadServerVersionFileError304;
    static constinit AnalysisCustomEvent LoadServerVersionFileError305;
    static constinit AnalysisCustomEvent LoadServerVersionFileError306;
    static constinit AnalysisCustomEvent LoadServerVersionFileError400;
    static constinit AnalysisCustomEvent LoadServerVersionFileError401;
    static constinit AnalysisCustomEvent LoadServerVersionFileError402;
    static constinit AnalysisCustomEvent LoadServerVersionFileError403;
    static constinit AnalysisCustomEvent LoadServerVersionFileError404;
    static constinit AnalysisCustomEvent LoadServerVersionFileError405;
    static constinit AnalysisCustomEvent LoadServerVersionFileError406;
    static constinit AnalysisCustomEvent LoadServerVersionFileError407;
    static constinit AnalysisCustomEvent LoadServerVersionFileError408;
    static constinit AnalysisCustomEvent LoadServerVersionFileError409;
    static constinit AnalysisCustomEvent LoadServerVersionFileError410;
    static constinit AnalysisCustomEvent LoadServerVersionFileError411;
    static constinit AnalysisCustomEvent LoadServerVersionFileError412;
    static constinit AnalysisCustomEvent LoadServerVersionFileError413;
    static constinit AnalysisCustomEvent LoadServerVersionFileError414;
    static constinit AnalysisCustomEvent LoadServerVersionFileError415;
    static constinit AnalysisCustomEvent LoadServerVersionFileError416;
    static constinit AnalysisCustomEvent LoadServerVersionFileError417;
    static constinit AnalysisCustomEvent LoadServerVersionFileError500;
    static constinit AnalysisCustomEvent LoadServerVersionFileError501;
    static constinit AnalysisCustomEvent LoadServerVersionFileError502;
    static constinit AnalysisCustomEvent LoadServerVersionFileError503;
    static constinit AnalysisCustomEvent LoadServerVersionFileError504;
    static constinit AnalysisCustomEvent LoadServerVersionFileError505;
    static constinit AnalysisCustomEvent DecodeServerVersionFileStart;
    static constinit AnalysisCustomEvent DecodeServerVersionFileEnd;
    static constinit AnalysisCustomEvent DecodeServerVersionFileError;
    static constinit AnalysisCustomEvent LoadServerVersionLogStart;
    static constinit AnalysisCustomEvent LoadServerVersionLogEnd;
    static constinit AnalysisCustomEvent LoadServerVersionLogError;
    static constinit AnalysisCustomEvent LoadServerVersionLogError0;
    static constinit AnalysisCustomEvent LoadServerVersionLogErrorOther;
    static constinit AnalysisCustomEvent LoadServerVersionLogError300;
    static constinit AnalysisCustomEvent LoadServerVersionLogError301;
    static constinit AnalysisCustomEvent LoadServerVersionLogError302;
    static constinit AnalysisCustomEvent LoadServerVersionLogError303;
    static constinit AnalysisCustomEvent LoadServerVersionLogError304;
    static constinit AnalysisCustomEvent LoadServerVersionLogError305;
    static constinit AnalysisCustomEvent LoadServerVersionLogError306;
    static constinit AnalysisCustomEvent LoadServerVersionLogError400;
    static constinit AnalysisCustomEvent LoadServerVersionLogError401;
    static constinit AnalysisCustomEvent LoadServerVersionLogError402;
    static constinit AnalysisCustomEvent LoadServerVersionLogError403;
    static constinit AnalysisCustomEvent LoadServerVersionLogError404;
    static constinit AnalysisCustomEvent LoadServerVersionLogError405;
    static constinit AnalysisCustomEvent LoadServerVersionLogError406;
    static constinit AnalysisCustomEvent LoadServerVersionLogError407;
    static constinit AnalysisCustomEvent LoadServerVersionLogError408;
    static constinit AnalysisCustomEvent LoadServerVersionLogError409;
    static constinit AnalysisCustomEvent LoadServerVersionLogError410;
    static constinit AnalysisCustomEvent LoadServerVersionLogError411;
    static constinit AnalysisCustomEvent LoadServerVersionLogError412;
    static constinit AnalysisCustomEvent LoadServerVersionLogError413;
    static constinit AnalysisCustomEvent LoadServerVersionLogError414;
    static constinit AnalysisCustomEvent LoadServerVersionLogError415;
    static constinit AnalysisCustomEvent LoadServerVersionLogError416;
    static constinit AnalysisCustomEvent LoadServerVersionLogError417;
    static constinit AnalysisCustomEvent LoadServerVersionLogError500;
    static constinit AnalysisCustomEvent LoadServerVersionLogError501;
    static constinit AnalysisCustomEvent LoadServerVersionLogError502;
    static constinit AnalysisCustomEvent LoadServerVersionLogError503;
    static constinit AnalysisCustomEvent LoadServerVersionLogError504;
    static constinit AnalysisCustomEvent LoadServerVersionLogError505;
    static constinit AnalysisCustomEvent DownloadUpdateFileStart;
    static constinit AnalysisCustomEvent DownloadUpdateFileEnd;
    static constinit AnalysisCustomEvent InitCodeStart;
    static constinit AnalysisCustomEvent InitCodeEnd;

    // Every event, in catalog order.
    static std::span<AnalysisCustomEvent* const> All();

    // Sets every token from the file: one token for each of the 78 named events, six lower-case
    // letters or digits. Returns the error (and keeps the tokens as they were) when the file cannot be
    // read or parsed, lacks an event, names an unknown one or holds a malformed token; empty on
    // success.
    static std::string LoadTokens(const std::filesystem::path& path);
    // The same, from a map.
    static std::string SetTokens(const std::map<std::string, std::string>& tokens);

    // The event of a configuration fetch failure code: 0 and -1 give `...Error0`, 300 to 306, 400 to
    // 417 and 500 to 505 their own event, any other code `...ErrorOther`.
    static AnalysisCustomEvent& ForLoadServerVersionFileErrorCode(int64_t code);
    static AnalysisCustomEvent& ForLoadServerVersionLogErrorCode(int64_t code);
};

}  // namespace ET
