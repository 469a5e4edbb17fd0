// tessel-tables: the table tool for people who author game tables.
//   compile  rows written as JSON (one file per table, named after its table class, e.g.
//            ArenaConfigCategory.json: an array of objects keyed by column name) into the table's
//            .bytes file; every compiled table is built once, hooks included, so a text column that
//            does not parse is reported here rather than on a phone
//   dump     a .bytes file back as JSON (the rows as the file holds them, before any hook)
//   schema   the .proto text of all 82 tables
// Errors name the file, the row (counted from 1) and the column; the exit status is 1 when any
// file failed.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Type.h"
#include "tables/framework/ProtobufHelper.h"
#include "tables/framework/TableErrors.h"
#include "tables/framework/TableSchema.h"

namespace fs = std::filesystem;

namespace {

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

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Compiles one JSON file; returns false (after printing why) when it fails.
bool CompileFile(const fs::path& input, const fs::path& outputDir, size_t index, size_t count) {
    const std::string name = input.stem().string();
    const ET::TableSchema* table = FindTable(name);
    try {
        if (!table) throw std::runtime_error("no table class is named " + name);
        std::ifstream in(input);
        if (!in) throw std::runtime_error("cannot read the file");
        nlohmann::json rows;
        try {
            rows = nlohmann::json::parse(in);
        } catch (const nlohmann::json::parse_error& e) {
            throw std::runtime_error(std::string("not JSON: ") + e.what());
        }
        const std::vector<uint8_t> bytes = table->BytesFromJson(rows);
        // Built once, as the client will: duplicate keys and text columns that do not parse show here.
        ET::ProtobufHelper::FromBytes(table->TableType(), bytes.data(), bytes.size());
        const fs::path output = outputDir / (table->TableName() + ".bytes");
        WriteFile(output, std::string(bytes.begin(), bytes.end()));
        std::cout << "[" << index << "/" << count << "] " << table->TableName() << ": " << rows.size()
                  << " rows, " << bytes.size() << " bytes -> " << output.string() << "\n";
        return true;
    } catch (const std::exception& e) {
        std::cerr << input.string() << ": " << e.what() << "\n";
        return false;
    }
}

int Compile(const std::vector<std::string>& inputs, const std::string& outputDir) {
    std::vector<fs::path> files;
    for (const auto& input : inputs) {
        if (fs::is_directory(input)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::directory_iterator(input))
                if (entry.is_regular_file() && entry.path().extension() == ".json")
                    found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.emplace_back(input);
        }
    }
    if (files.empty()) {
        std::cerr << "compile: no .json files found\n";
        return 1;
    }
    fs::create_directories(outputDir);
    size_t failed = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (!CompileFile(files[i], outputDir, i + 1, files.size())) ++failed;
    if (failed) std::cerr << "compile: " << failed << " of " << files.size() << " files failed\n";
    return failed ? 1 : 0;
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
            WriteFile(output, text);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << input << ": " << e.what() << "\n";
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
            WriteFile(output, text);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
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

    if (*compile) return Compile(inputs, outputDir);
    if (*dump) return Dump(dumpInput, dumpTable, dumpOutput);
    if (*schema) return Schema(package, schemaOutput);
    return 0;
}
