#pragma once
// Strict reading of the tool's JSON input files (layouts, cipher settings). A syntax error is reported
// with its line and column only: these files may hold keys, so no part of their text is ever echoed.
// Every failure is a std::runtime_error whose text starts with the file's name.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace TesselContent {

using Json = nlohmann::ordered_json;

// The JSON document of `path`: at most 16 MiB, nested at most 64 deep.
Json ReadJsonFile(const std::filesystem::path& path);

// The checks of one file's members; `where` names a member as a path ("groups[0].folders").
class JsonChecker {
public:
    explicit JsonChecker(std::filesystem::path file) : file(std::move(file)) {}

    // Fails unless `value` is an object whose keys are all among `known`.
    void Keys(const Json& value, const std::string& where,
              std::initializer_list<std::string_view> known) const;
    void Text(const Json& value, const std::string& where) const;
    void Boolean(const Json& value, const std::string& where) const;
    // 0 to 2^31 - 1.
    void WholeNumber(const Json& value, const std::string& where) const;
    void List(const Json& value, const std::string& where) const;
    void ListOfTexts(const Json& value, const std::string& where) const;

    [[noreturn]] void Fail(const std::string& why) const;

private:
    std::filesystem::path file;
};

// "groups[0].name" from "groups[0]" and "name"; "name" when `parent` is empty.
std::string Member(const std::string& parent, std::string_view key);
std::string Item(const std::string& parent, size_t index);

}  // namespace TesselContent
