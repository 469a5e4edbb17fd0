/*
 * Reads the layout and the cipher settings of a build and refuses a wrong file before the caller
 * gets a value. ReadLayoutFile goes down through CheckGroup to CheckAsset, and each level hands on
 * the place it has reached, so that a failure can name the key. Presence and type are checked
 * before a value is used. DefaultKeyWarnings opens no file: it compares settings already read with
 * the defaults and returns the texts to its caller.
 */
#include "BuildInputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "content/ContentPublisher.h"

namespace TesselContent {

namespace fs = std::filesystem;

namespace {

// Takes either form of an asset: a bare text passes without a further look, and in an object only
// "path" is required. The lines after a failed test rely on Fail not returning.
void CheckAsset(const JsonChecker& check, const Json& asset, const std::string& where) {
    if (asset.is_string()) return;
    if (!asset.is_object())
        check.Fail(fmt::format("\"{}\" must be a path or an object with a \"path\"", where));
    check.Keys(asset, where, {"path", "address", "kind"});
    if (!asset.contains("path")) check.Fail(fmt::format("\"{}\" has no \"path\"", where));
    check.Text(asset["path"], Member(where, "path"));
    if (asset.contains("address")) check.Text(asset["address"], Member(where, "address"));
    if (asset.contains("kind")) {
        check.Text(asset["kind"], Member(where, "kind"));
        const std::string& kind = asset["kind"].get_ref<const std::string&>();
        if (kind != "raw" && kind != "text" && kind != "scene")
            check.Fail(fmt::format("\"{}\" must be \"raw\", \"text\" or \"scene\", not \"{}\"",
                                   Member(where, "kind"), kind));
    }
}

// The bound of the build itself: a bundle's download time-out is at most a day.
constexpr int64_t MaxTimeoutSeconds = 86400;

// Only "name" is required. The other keys are looked at when present, and an absent one passes
// without a value being filled in.
void CheckGroup(const JsonChecker& check, const Json& group, const std::string& where) {
    check.Keys(group, where,
               {"name", "encryption", "remote", "labels", "retryCount", "timeout", "assets", "folders"});
    if (!group.contains("name")) check.Fail(fmt::format("\"{}\" has no \"name\"", where));
    check.Text(group["name"], Member(where, "name"));
    if (!Lark::ContentPublisher::IsPlainName(group["name"].get<std::string>()))
        check.Fail(
            fmt::format("\"{}\" must be a plain name (letters, digits, \"-\", \"_\", \".\"), not \"{}\"",
                        Member(where, "name"), group["name"].get<std::string>()));
    if (group.contains("encryption")) {
        check.Text(group["encryption"], Member(where, "encryption"));
        const std::string& encryption = group["encryption"].get_ref<const std::string&>();
        // The publisher's own parser decides which spellings pass. The message lists them by hand,
        // so it has to follow a change there.
        if (!Lark::ContentPublisher::ParseEncrypyType(encryption))
            check.Fail(
                fmt::format("\"{}\" must be \"None\", \"AESStreamProcessor\" or "
                            "\"AESStreamProcessorWithSeek\", not \"{}\"",
                            Member(where, "encryption"), encryption));
    }
    if (group.contains("remote")) check.Boolean(group["remote"], Member(where, "remote"));
    if (group.contains("labels")) check.ListOfTexts(group["labels"], Member(where, "labels"));
    for (const char* count : {"retryCount", "timeout"})
        if (group.contains(count)) check.WholeNumber(group[count], Member(where, count));
    // Needs the whole-number check above, since get would throw its own error on a text. 86400
    // passes and 86401 fails; retryCount has no such upper bound here.
    if (group.contains("timeout") && group["timeout"].get<int64_t>() > MaxTimeoutSeconds)
        check.Fail(fmt::format("\"{}\" must be a number of seconds from 0 to {}, not {}",
                               Member(where, "timeout"), MaxTimeoutSeconds, group["timeout"].dump()));
    if (group.contains("folders")) check.ListOfTexts(group["folders"], Member(where, "folders"));
    if (group.contains("assets")) {
        const std::string assets = Member(where, "assets");
        check.List(group["assets"], assets);
        for (size_t i = 0; i < group["assets"].size(); ++i)
            CheckAsset(check, group["assets"][i], Item(assets, i));
    }
}

}  // namespace

Json ReadLayoutFile(const fs::path& path) {
    Json layout = ReadJsonFile(path);
    JsonChecker check(path);
    check.Keys(layout, "", {"groups"});
    if (!layout.contains("groups")) check.Fail("has no \"groups\"");
    check.List(layout["groups"], "groups");
    const Json& groups = layout["groups"];
    for (size_t i = 0; i < groups.size(); ++i) {
        CheckGroup(check, groups[i], Item("groups", i));
        // Compares with the earlier groups only, whose names are already checked: three groups
        // give the pairs 1-0, 2-0 and 2-1. The match is exact, so "Config" and "config" are two
        // names.
        for (size_t j = 0; j < i; ++j)
            if (groups[j]["name"] == groups[i]["name"])
                check.Fail(fmt::format("\"{}\" is \"{}\", the name of {} too (one bundle per name)",
                                       Member(Item("groups", i), "name"),
                                       groups[i]["name"].get<std::string>(), Item("groups", j)));
    }
    return layout;
}

Lark::BundleCipherSettings ReadCipherSettingsFile(const fs::path& path) {
    Json settings = ReadJsonFile(path);
    JsonChecker check(path);
    check.Keys(settings, "", {"BundleAESKey", "BundleSeekPassword", "BundleSeekSalt"});
    for (const auto& [key, value] : settings.items())
        check.Text(value, key);
    try {
        // Dumping and parsing again gives FromJson a plain nlohmann::json. What it throws is
        // caught here so that the failure goes through the checker made for this file.
        return Lark::BundleCipherSettings::FromJson(nlohmann::json::parse(settings.dump()));
    } catch (const std::exception& e) {
        check.Fail(e.what());  // names the setting, never its value
    }
}

std::vector<std::string> DefaultKeyWarnings(const Lark::BundleCipherSettings& settings,
                                            const std::vector<Lark::EncrypyType>& encryptions) {
    // A default-constructed object holds the built-in values. A key is judged by its value, so a
    // file that spells out the default is warned about just like one that leaves the key out.
    const Lark::BundleCipherSettings defaults;
    auto uses = [&](Lark::EncrypyType type) {
        return std::find(encryptions.begin(), encryptions.end(), type) != encryptions.end();
    };
    std::vector<std::string> keys;
    // Only ciphers in use count. With all settings at their defaults, a build of "None" groups
    // gives no warning, one with AESStreamProcessor gives one, and one with both ciphers gives
    // three.
    if (uses(Lark::EncrypyType::AESStreamProcessor) && settings.AESKey == defaults.AESKey)
        keys.push_back("BundleAESKey");
    if (uses(Lark::EncrypyType::AESStreamProcessorWithSeek)) {
        if (settings.SeekPassword == defaults.SeekPassword) keys.push_back("BundleSeekPassword");
        if (settings.SeekSalt == defaults.SeekSalt) keys.push_back("BundleSeekSalt");
    }
    std::vector<std::string> warnings;
    for (const std::string& key : keys)
        warnings.push_back(fmt::format(
            "bundles are enciphered with the built-in default {}, which is public (it ships with the "
            "source): give --cipher-settings with keys of your own",
            key));
    return warnings;
}

}  // namespace TesselContent
