/*
 * Defines the boot events and the operations over them. One table of pointers fixes their order,
 * and both the token functions and the failure code lookups work through it, on the same objects
 * the static fields name. Tokens flow from a file through LoadTokens into a map and on to
 * SetTokens, which checks the whole map before it writes a single value. A code lookup turns the
 * number into an offset from the event of code 300 in one of two equally shaped families. A new
 * event needs both a definition and a table entry, and must not split a run of code events.
 */
#include "launcher/SdkDataAnalysisCustomEvent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/web/JsonInput.h"

namespace ET {

// The first text is the event's name and the last its TA_EventName. No token is given here, so
// HasTokens answers false until SetTokens has succeeded.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::SessionBegin{"SessionBegin", {}, "Login_client"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileStart{
    "LoadServerVersionFileStart", {}, "Login_list_start"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileEnd{
    "LoadServerVersionFileEnd", {}, "Login_list_end"};
// Without a name this event takes no part in the token functions: SetTokens neither asks for its
// token nor stores one, and ClearTokens passes over it. The events of single codes below are the
// reverse case, with a name but no TA_EventName.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError{"", {}, "Login_list_wrong"};
// Shared by the codes 0 and -1, which the lookup tests before it looks at the ranges.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError0{
    "LoadServerVersionFileError0", {}, {}};
// The fallback for codes in none of the three ranges, for example 200, 307, 418 or 599.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileErrorOther{
    "LoadServerVersionFileErrorOther", {}, {}};
// First of the 31 events that are reached by offset; CodeEvents searches the table for its
// address. The lookup depends on the order in Catalog, not on the order of these definitions.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError300{
    "LoadServerVersionFileError300", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError301{
    "LoadServerVersionFileError301", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError302{
    "LoadServerVersionFileError302", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError303{
    "LoadServerVersionFileError303", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError304{
    "LoadServerVersionFileError304", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError305{
    "LoadServerVersionFileError305", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError306{
    "LoadServerVersionFileError306", {}, {}};
// Offset 7 in the run, because 300 to 306 take the offsets 0 to 6.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError400{
    "LoadServerVersionFileError400", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError401{
    "LoadServerVersionFileError401", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError402{
    "LoadServerVersionFileError402", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError403{
    "LoadServerVersionFileError403", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError404{
    "LoadServerVersionFileError404", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError405{
    "LoadServerVersionFileError405", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError406{
    "LoadServerVersionFileError406", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError407{
    "LoadServerVersionFileError407", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError408{
    "LoadServerVersionFileError408", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError409{
    "LoadServerVersionFileError409", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError410{
    "LoadServerVersionFileError410", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError411{
    "LoadServerVersionFileError411", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError412{
    "LoadServerVersionFileError412", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError413{
    "LoadServerVersionFileError413", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError414{
    "LoadServerVersionFileError414", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError415{
    "LoadServerVersionFileError415", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError416{
    "LoadServerVersionFileError416", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError417{
    "LoadServerVersionFileError417", {}, {}};
// Offset 25 in the run: seven events for 300 to 306 and eighteen for 400 to 417 come before it.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError500{
    "LoadServerVersionFileError500", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError501{
    "LoadServerVersionFileError501", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError502{
    "LoadServerVersionFileError502", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError503{
    "LoadServerVersionFileError503", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError504{
    "LoadServerVersionFileError504", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionFileError505{
    "LoadServerVersionFileError505", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::DecodeServerVersionFileStart{
    "DecodeServerVersionFileStart", {}, "Login_config_start"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::DecodeServerVersionFileEnd{
    "DecodeServerVersionFileEnd", {}, "Login_config_end"};
// Unlike the error events of the two load families, this one has a name, so a tokens file must
// hold an entry for it. It has no variants by code.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::DecodeServerVersionFileError{
    "DecodeServerVersionFileError", {}, "Login_config_wrong"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogStart{
    "LoadServerVersionLogStart", {}, "Login_info_start"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogEnd{
    "LoadServerVersionLogEnd", {}, "Login_info_end"};
// Opens the error events of the second family, which is built like the first: this one unnamed,
// then one for 0 and -1, one for other codes and 31 for single codes.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError{"", {}, "Login_info_wrong"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError0{
    "LoadServerVersionLogError0", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogErrorOther{
    "LoadServerVersionLogErrorOther", {}, {}};
// Start of the second run. It has to cover the same codes in the same order as the first, since
// CodeIndex serves both families.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError300{
    "LoadServerVersionLogError300", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError301{
    "LoadServerVersionLogError301", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError302{
    "LoadServerVersionLogError302", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError303{
    "LoadServerVersionLogError303", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError304{
    "LoadServerVersionLogError304", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError305{
    "LoadServerVersionLogError305", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError306{
    "LoadServerVersionLogError306", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError400{
    "LoadServerVersionLogError400", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError401{
    "LoadServerVersionLogError401", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError402{
    "LoadServerVersionLogError402", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError403{
    "LoadServerVersionLogError403", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError404{
    "LoadServerVersionLogError404", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError405{
    "LoadServerVersionLogError405", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError406{
    "LoadServerVersionLogError406", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError407{
    "LoadServerVersionLogError407", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError408{
    "LoadServerVersionLogError408", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError409{
    "LoadServerVersionLogError409", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError410{
    "LoadServerVersionLogError410", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError411{
    "LoadServerVersionLogError411", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError412{
    "LoadServerVersionLogError412", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError413{
    "LoadServerVersionLogError413", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError414{
    "LoadServerVersionLogError414", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError415{
    "LoadServerVersionLogError415", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError416{
    "LoadServerVersionLogError416", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError417{
    "LoadServerVersionLogError417", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError500{
    "LoadServerVersionLogError500", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError501{
    "LoadServerVersionLogError501", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError502{
    "LoadServerVersionLogError502", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError503{
    "LoadServerVersionLogError503", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError504{
    "LoadServerVersionLogError504", {}, {}};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::LoadServerVersionLogError505{
    "LoadServerVersionLogError505", {}, {}};
// The update and assembly steps have a start and an end event but no error event.
AnalysisCustomEvent SdkDataAnalysisCustomEvent::DownloadUpdateFileStart{
    "DownloadUpdateFileStart", {}, "Login_update_start"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::DownloadUpdateFileEnd{
    "DownloadUpdateFileEnd", {}, "Login_update_end"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::InitCodeStart{"InitCodeStart", {}, "Login_assembly_start"};
AnalysisCustomEvent SdkDataAnalysisCustomEvent::InitCodeEnd{"InitCodeEnd", {}, "Login_assembly_end"};

namespace {

// The table holds addresses, so a token written through it shows in the static field of the same
// event. Order matters in two places: each run of code events must stay unbroken and ascending, or
// a lookup returns the event of another code, and SetTokens reports the first missing or malformed
// token in this order. The first run starts at position 6 and ends at 36, the second covers 45 to
// 75.
AnalysisCustomEvent* const Catalog[] = {
    &SdkDataAnalysisCustomEvent::SessionBegin,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileStart,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileEnd,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError0,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileErrorOther,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError300,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError301,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError302,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError303,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError304,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError305,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError306,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError400,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError401,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError402,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError403,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError404,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError405,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError406,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError407,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError408,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError409,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError410,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError411,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError412,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError413,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError414,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError415,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError416,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError417,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError500,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError501,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError502,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError503,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError504,
    &SdkDataAnalysisCustomEvent::LoadServerVersionFileError505,
    &SdkDataAnalysisCustomEvent::DecodeServerVersionFileStart,
    &SdkDataAnalysisCustomEvent::DecodeServerVersionFileEnd,
    &SdkDataAnalysisCustomEvent::DecodeServerVersionFileError,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogStart,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogEnd,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError0,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogErrorOther,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError300,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError301,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError302,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError303,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError304,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError305,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError306,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError400,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError401,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError402,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError403,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError404,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError405,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError406,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError407,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError408,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError409,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError410,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError411,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError412,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError413,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError414,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError415,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError416,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError417,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError500,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError501,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError502,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError503,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError504,
    &SdkDataAnalysisCustomEvent::LoadServerVersionLogError505,
    &SdkDataAnalysisCustomEvent::DownloadUpdateFileStart,
    &SdkDataAnalysisCustomEvent::DownloadUpdateFileEnd,
    &SdkDataAnalysisCustomEvent::InitCodeStart,
    &SdkDataAnalysisCustomEvent::InitCodeEnd,
};

// The events of the codes 300-306, 400-417, 500-505, in the order CodeIndex gives: in the catalog
// they stand together, from the event of code 300 on.
constexpr size_t CodeEventCount = 31;

// Gives a view of one family's run without storing its position, so events may be added before the
// run without a change here. The argument must be the code 300 event of a family, the static
// object itself: the search compares addresses, so a copy would not be found.
std::span<AnalysisCustomEvent* const> CodeEvents(const AnalysisCustomEvent& code300) {
    const auto first = std::find(std::begin(Catalog), std::end(Catalog), &code300);
    // 31 is 7 + 18 + 6, the sizes of the three ranges. The length is not checked against the
    // table, so a change to the ranges has to change the count, CodeIndex and both runs together.
    return {first, CodeEventCount};
}

// The position of a code in the dense ranges 300-306, 400-417, 500-505, or -1.
int CodeIndex(int64_t code) {
    // Offsets 0 to 6.
    if (code >= 300 && code <= 306) return int(code - 300);
    // Offsets 7 to 24; code 404 gives 7 + 404 - 400 = 11, which is table position 6 + 11 = 17 in
    // the first family.
    if (code >= 400 && code <= 417) return int(7 + code - 400);
    // Offsets 25 to 30; code 503 gives 25 + 503 - 500 = 28. The highest, 30 for code 505, is the
    // last element of the span.
    if (code >= 500 && code <= 505) return int(25 + code - 500);
    return -1;
}

// Accepts a text such as "ab12c3" and refuses "AB12C3", "ab12c" and the empty text. HasTokens
// relies on this, as an accepted token is never empty.
bool IsToken(const std::string& token) {
    // Counts bytes, not characters.
    if (token.size() != 6) return false;
    for (char c : token) {
        // Compares with explicit ranges, so the result does not depend on the locale, and each
        // byte of a non-ASCII character is refused.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

// The pointers are const but the events are not, so a caller can change an event through the view.
// The table is static, so the view stays valid after the call.
std::span<AnalysisCustomEvent* const> SdkDataAnalysisCustomEvent::All() {
    return Catalog;
}

// Works in three passes: each named event must have a well-formed token, no other names may be
// present, and only then are the values written. An error return comes before the first write, so
// the earlier tokens survive it. Missing and malformed tokens are reported before unknown names.
std::string SdkDataAnalysisCustomEvent::SetTokens(const std::map<std::string, std::string>& tokens) {
    size_t named = 0;
    for (const AnalysisCustomEvent* event : Catalog) {
        // The two family error events have no name to look up, so they are neither counted nor
        // required.
        if (event->name.empty()) continue;
        ++named;
        auto found = tokens.find(std::string(event->name));
        if (found == tokens.end()) return "no token for the event " + std::string(event->name);
        // The message names the event but leaves out the refused token.
        if (!IsToken(found->second))
            return "the token of " + std::string(event->name) + " is not six lower-case letters or digits";
    }
    // Each named event was found above and the names are distinct, so equal sizes mean there are
    // no extra entries. With 78 named events, a map of 79 entries holds one unknown name, and the
    // search below runs only to put it in the message.
    if (tokens.size() != named) {
        for (const auto& [name, token] : tokens) {
            // The first unknown name in the map's sorted order is reported. An empty key counts as
            // unknown, even though two events have an empty name.
            bool known = false;
            for (const AnalysisCustomEvent* event : Catalog)
                known = known || (!event->name.empty() && event->name == name);
            if (!known) return "a token for an unknown event: " + name;
        }
    }
    // From here on nothing is refused. The at() call finds its key, because the first pass has
    // already looked up the same names.
    for (AnalysisCustomEvent* event : Catalog) {
        if (!event->name.empty()) event->value = tokens.at(std::string(event->name));
    }
    return {};
}

// One event can stand for all of them, because SetTokens fills each named event or none and
// ClearTokens empties them together. The event tested must be a named one: a family error event
// never gets a token from SetTokens.
bool SdkDataAnalysisCustomEvent::HasTokens() {
    return !SessionBegin.value.empty();
}

// Visits the same named events that SetTokens writes; names and TA_EventName stay as they are.
void SdkDataAnalysisCustomEvent::ClearTokens() {
    for (AnalysisCustomEvent* event : Catalog) {
        if (!event->name.empty()) event->value.clear();
    }
}

// Turns the file into a map and leaves the checks of names and token format to SetTokens. The
// events are not touched before that call, so each earlier return leaves the current tokens in
// place.
std::string SdkDataAnalysisCustomEvent::LoadTokens(const std::filesystem::path& path) {
    // Binary mode hands the bytes to the parser without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the tokens file " + path.string();
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json document;
    try {
        document = Engine::JsonInput::Parse(text.str());
    } catch (const Engine::JsonInput::Error& e) {
        return "the tokens file " + path.string() + " is not JSON: " + e.what();
    }
    // Needed before items(), which also walks arrays and gives the index as the key: ["ab12c3"]
    // would otherwise turn into a token for an event named "0".
    if (!document.is_object()) return "the tokens file " + path.string() + " is not a JSON object";
    std::map<std::string, std::string> tokens;
    for (const auto& [name, token] : document.items()) {
        // Asking a number or null for a std::string would throw, so 123456 without quotes is
        // reported as an error here, although its digits would make a well-formed token.
        if (!token.is_string())
            return "the tokens file " + path.string() + ": the token of " + name + " is not a text";
        tokens[name] = token.get<std::string>();
    }
    std::string error = SetTokens(tokens);
    // An empty result means success to the caller, so it must go back without the path in front;
    // only a real error gets the prefix.
    return error.empty() ? error : "the tokens file " + path.string() + ": " + error;
}

// Returns the shared static event itself, so a change made through the reference is seen by
// everyone who uses that event. Every 64-bit code gets an event: 404 gives
// LoadServerVersionFileError404, while 200 and -2 give LoadServerVersionFileErrorOther.
AnalysisCustomEvent& SdkDataAnalysisCustomEvent::ForLoadServerVersionFileErrorCode(int64_t code) {
    // Has to come before the range lookup, which would send both codes to the fallback event.
    if (code == 0 || code == -1) return LoadServerVersionFileError0;
    int index = CodeIndex(code);
    // The sign is tested first because -1 is not a valid span index. Both branches are lvalues of
    // the same type, so the result refers to the event in the catalog and not to a temporary copy.
    return index < 0 ? LoadServerVersionFileErrorOther : *CodeEvents(LoadServerVersionFileError300)[index];
}

// The same mapping for the second family; the two functions differ only in the events they name.
// Code 500 has offset 25 here too, but counted from position 45 it reaches position 70,
// LoadServerVersionLogError500.
AnalysisCustomEvent& SdkDataAnalysisCustomEvent::ForLoadServerVersionLogErrorCode(int64_t code) {
    if (code == 0 || code == -1) return LoadServerVersionLogError0;
    int index = CodeIndex(code);
    // The anchor must belong to the same family as the fallback, or codes within the ranges would
    // be reported as failures of the other load step.
    return index < 0 ? LoadServerVersionLogErrorOther : *CodeEvents(LoadServerVersionLogError300)[index];
}

}  // namespace ET
