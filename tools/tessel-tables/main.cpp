// tessel-tables: the table tool for people who author game tables.
//   compile  rows written as JSON (one file per table, named after its table class, e.g.
//            ArenaConfigCategory.json: an array of objects keyed by column name) into the table's
//            .bytes file; every compiled table is built once, hooks included, so a text column that
//            does not parse is reported here rather than on a phone; then the references between
//            the compiled tables are checked as `check` does (--no-check leaves that out)
//   check    builds tables from JSON rows or .bytes files and reports every row that names a
//            missing row of another table (a skill, camp, rarity, item, text or growth row)
//   dump     a .bytes file back as JSON (the rows as the file holds them, before any hook)
//   schema   the .proto text of all 82 tables
// Errors name the file, the row (counted from 1; a row id for the built tables) and the column; the
// exit status is 1 when any file failed or any reference is broken.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "WholeFile.h"
#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Log.h"
#include "runtime/core/Type.h"
#include "runtime/services/Options.h"
#include "tables/framework/JsonBounds.h"
#include "tables/framework/ProtobufHelper.h"
#include "tables/framework/TableErrors.h"
#include "tables/framework/TableSchema.h"
#include "tables/lookups/ReferenceCheck.h"

namespace fs = std::filesystem;

namespace {

// The start of an error line on standard error, in the prefix every Tessel tool's errors share.
std::ostream& ErrorLine() {
    return std::cerr << "tessel-tables: error: ";
}

// The table classes of the resident module, by short name, in registration order.
std::vector<const ET::TableSchema*> AllTables() {
    std::vector<const ET::TableSchema*> tables;
    for (const ET::Type* type : ET::ResidentModules::FromHotFix().GetTypes())
        if (type->IsDefined(ET::TypeOf<ET::ConfigAttribute>())) tables.push_back(&ET::TableSchema::Of(*type));
    return tables;
}

const ET::TableSchema* FindTable(const std::string& name) {
    for (const ET::TableSchema* table : AllTables())
        if (table->TableName() == name || table->RowName() == name) return table;
    return nullptr;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The table file for one JSON file of rows.
std::vector<uint8_t> BytesOfJsonFile(const fs::path& input, const ET::TableSchema& table, size_t& rowCount) {
    const std::vector<uint8_t> content = ReadFile(input);
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    if (ET::JsonBounds::NestedDeeperThan(text))
        throw std::runtime_error("the JSON is nested deeper than " +
                                 std::to_string(ET::JsonBounds::MaxDepth) + " levels");
    nlohmann::json rows;
    try {
        rows = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error("not JSON: " + ET::JsonBounds::Bounded(e.what()));
    }
    rowCount = rows.size();
    return table.BytesFromJson(rows);
}

// The built tables, and the file each came from (failure messages name the file).
struct BuiltTables {
    ET::TableSet tables;
    std::map<std::string, fs::path> files;

    void Add(const ET::TableSchema& table, ET::Ref<ET::ProtoObject> built, const fs::path& file) {
        tables[table.TableName()] = std::move(built);
        files[table.TableName()] = file;
    }
};

// Compiles one JSON file and keeps the built table; returns false (after printing why) when it fails.
bool CompileFile(const fs::path& input, const fs::path& outputDir, size_t index, size_t count,
                 BuiltTables& built) {
    const std::string name = input.stem().string();
    const ET::TableSchema* table = FindTable(name);
    try {
        if (!table) throw std::runtime_error("no table class is named " + name);
        size_t rows = 0;
        const std::vector<uint8_t> bytes = BytesOfJsonFile(input, *table, rows);
        // Built once, as the client will: duplicate keys and text columns that do not parse show here.
        built.Add(*table, ET::ProtobufHelper::FromBytes(table->TableType(), bytes.data(), bytes.size()),
                  input);
        const fs::path output = outputDir / (table->TableName() + ".bytes");
        Tessel::WriteWholeFile(output, std::string(bytes.begin(), bytes.end()));
        std::cout << "[" << index << "/" << count << "] " << table->TableName() << ": " << rows << " rows, "
                  << bytes.size() << " bytes -> " << output.string() << "\n";
        return true;
    } catch (const std::exception& e) {
        ErrorLine() << input.string() << ": " << e.what() << "\n";
        return false;
    }
}

// The files named, and the files with one of `extensions` in the folders named, each folder sorted.
std::vector<fs::path> InputFiles(const std::vector<std::string>& inputs,
                                 std::initializer_list<const char*> extensions) {
    std::vector<fs::path> files;
    for (const auto& input : inputs) {
        if (fs::is_directory(input)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::directory_iterator(input))
                for (const char* extension : extensions)
                    if (entry.is_regular_file() && entry.path().extension() == extension)
                        found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.emplace_back(input);
        }
    }
    return files;
}

// Prints every broken reference among the built tables; returns how many there are.
size_t CheckReferences(const BuiltTables& built) {
    const ET::ReferenceReport report = ET::CheckReferences(built.tables);
    for (const std::string& unchecked : report.Unchecked)
        std::cout << "check: not checked: " << unchecked << "\n";
    for (const ET::BrokenReference& broken : report.Broken)
        ErrorLine() << built.files.at(broken.Table).string() << ": " << broken.ToString() << "\n";
    if (report.Broken.empty())
        std::cout << "check: " << built.tables.size() << " tables, no broken references\n";
    else
        ErrorLine() << "check: " << report.Broken.size() << " broken references\n";
    return report.Broken.size();
}

int Compile(const std::vector<std::string>& inputs, const std::string& outputDir, bool check) {
    const std::vector<fs::path> files = InputFiles(inputs, {".json"});
    if (files.empty()) {
        ErrorLine() << "compile: no .json files found\n";
        return 1;
    }
    fs::create_directories(outputDir);
    BuiltTables built;
    size_t failed = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (!CompileFile(files[i], outputDir, i + 1, files.size(), built)) ++failed;
    if (failed) ErrorLine() << "compile: " << failed << " of " << files.size() << " files failed\n";
    const size_t broken = check ? CheckReferences(built) : 0;
    return failed || broken ? 1 : 0;
}

// Builds every table of JSON rows or table files, then checks the references between them.
int Check(const std::vector<std::string>& inputs) {
    const std::vector<fs::path> files = InputFiles(inputs, {".json", ".bytes"});
    if (files.empty()) {
        ErrorLine() << "check: no .json or .bytes files found\n";
        return 1;
    }
    BuiltTables built;
    size_t failed = 0;
    for (const fs::path& file : files) {
        try {
            const ET::TableSchema* table = FindTable(file.stem().string());
            if (!table) throw std::runtime_error("no table class is named " + file.stem().string());
            size_t rows = 0;
            const std::vector<uint8_t> bytes =
                file.extension() == ".bytes" ? ReadFile(file) : BytesOfJsonFile(file, *table, rows);
            built.Add(*table, ET::ProtobufHelper::FromBytes(table->TableType(), bytes.data(), bytes.size()),
                      file);
        } catch (const std::exception& e) {
            ErrorLine() << file.string() << ": " << e.what() << "\n";
            ++failed;
        }
    }
    if (failed) ErrorLine() << "check: " << failed << " of " << files.size() << " files did not build\n";
    return CheckReferences(built) || failed ? 1 : 0;
}

int Dump(const std::string& input, std::string tableName, const std::string& output) {
    try {
        if (tableName.empty()) tableName = fs::path(input).stem().string();
        const ET::TableSchema* table = FindTable(tableName);
        if (!table) throw std::runtime_error("no table class is named " + tableName + " (use --table)");
        const std::vector<uint8_t> bytes = ReadFile(input);
        // Read without EndInit: the rows exactly as the file holds them, before keys and hooks.
        ET::Ref<ET::Object> made = table->TableType().CreateInstance();
        auto* object = dynamic_cast<ET::ProtoObject*>(made.get());
        object->MergeFrom(bytes.data(), bytes.size());
        // Invalid UTF-8 in a text is shown as U+FFFD.
        const std::string text =
            table->RowsToJson(*object).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (output.empty())
            std::cout << text;
        else
            Tessel::WriteWholeFile(output, text);
        return 0;
    } catch (const std::exception& e) {
        ErrorLine() << input << ": " << e.what() << "\n";
        return 1;
    }
}

int Schema(const std::string& package, const std::string& output) {
    std::string text =
        "// The game tables: one message per row class and one per table class (field 1: the rows).\n";
    text += "syntax = \"proto2\";\n";
    if (!package.empty()) text += "package " + package + ";\n";
    for (const ET::TableSchema* table : AllTables())
        text += "\n" + table->ProtoText();
    try {
        if (output.empty())
            std::cout << text;
        else
            Tessel::WriteWholeFile(output, text);
        return 0;
    } catch (const std::exception& e) {
        ErrorLine() << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tessel-tables: compile, dump and describe the game tables"};
    Tessel::CommandLine::Setup(app, "tessel-tables");
    app.require_subcommand(1);

    std::vector<std::string> inputs;
    std::string outputDir = ".";
    auto* compile =
        app.add_subcommand("compile", "Compile JSON rows (files or folders of <TableClass>.json) to .bytes");
    compile->add_option("inputs", inputs, "JSON files, or folders whose .json files are compiled")
        ->required();
    compile->add_option("-o,--output", outputDir, "Folder for the .bytes files (created when missing)");
    bool noCheck = false;
    compile->add_flag("--no-check", noCheck, "Do not check the references between the compiled tables");

    std::vector<std::string> checkInputs;
    auto* check = app.add_subcommand(
        "check", "Check the references between tables (files or folders of <TableClass>.json or .bytes)");
    check->add_option("inputs", checkInputs, "JSON or .bytes files, or folders of them")->required();

    std::string dumpInput;
    std::string dumpTable;
    std::string dumpOutput;
    auto* dump = app.add_subcommand("dump", "Print a .bytes table file as JSON");
    dump->add_option("file", dumpInput, "The .bytes file")->required()->check(CLI::ExistingFile);
    dump->add_option("-t,--table", dumpTable, "Table class (default: the file name without extension)");
    dump->add_option("-o,--output", dumpOutput, "Write the JSON to this file instead of standard output");

    std::string package = "ET";
    std::string schemaOutput;
    auto* schema = app.add_subcommand("schema", "Print the .proto text of all tables");
    schema->add_option("--package", package, "Protocol Buffers package of the messages (empty: none)");
    schema->add_option("-o,--output", schemaOutput, "Write the text to this file instead of standard output");

    if (auto code = Tessel::CommandLine::Parse(app, "tessel-tables", argc, argv)) return *code;

    // The table hooks log what they parse at info level for the client's log; a table author's
    // console gets warnings and errors only, beside the tool's own progress lines.
    auto options = std::make_shared<ET::Options>();
    options->LogLevel = ET::Log::WarningLevel;
    ET::Options::SetInstance(options);

    try {
        if (*compile) return Compile(inputs, outputDir, !noCheck);
        if (*check) return Check(checkInputs);
        if (*dump) return Dump(dumpInput, dumpTable, dumpOutput);
        if (*schema) return Schema(package, schemaOutput);
    } catch (const std::exception& e) {
        // What no command reports itself (an output folder that cannot be made, say): one line.
        ErrorLine() << e.what() << "\n";
        return 1;
    }
    return 0;
}
