// Checks a run report against the field table of docs/report-schema.md:
// every field of the table is there with its type, and nothing else.
#pragma once

#include "MiniJson.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace reportschema
{

// Field -> type as the document's first table gives them.
inline std::map<std::string, std::string> Fields(const std::string& docPath)
{
    std::ifstream in(docPath);
    std::map<std::string, std::string> fields;
    std::string line;
    bool inTable = false;
    // Reads the rows after the "| Field | Type |" header until the first line that is empty or
    // does not start with '|'; separator rows are skipped.
    while (std::getline(in, line)) {
        if (line.rfind("| Field | Type |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable)
            continue;
        if (line.empty() || line[0] != '|')
            break;
        if (line.rfind("|---", 0) == 0)
            continue;
        // The name is the first text in back quotes and the type is the next cell, e.g. "|
        // `result` | string |" maps result to string.
        const size_t a = line.find('`'), b = line.find('`', a + 1);
        const size_t c = line.find('|', b), d = line.find('|', c + 1);
        // Rows without a quoted name or a closed type cell are left out.
        if (a == std::string::npos || b == std::string::npos || d == std::string::npos)
            continue;
        std::string type = line.substr(c + 1, d - c - 1);
        // Trims the spaces on both sides of the type cell.
        type = type.substr(type.find_first_not_of(' '));
        type = type.substr(0, type.find_last_not_of(' ') + 1);
        fields[line.substr(a + 1, b - a - 1)] = type;
    }
    return fields;
}

// Only these four type names are known; any other type in the document makes every value fail, so
// a new type must be added here.
inline bool Fits(const minijson::Value& v, const std::string& type)
{
    using K = minijson::Value;
    if (type == "string")
        return v.kind == K::String;
    if (type == "string or null")
        return v.kind == K::String || v.kind == K::Null;
    // An integer is a number with no fraction or exponent, so 5000000000 passes and 1.0 fails.
    if (type == "integer")
        return v.kind == K::Number && v.text.find_first_of(".eE") == std::string::npos;
    if (type == "object")
        return v.kind == K::Object;
    return false;
}

inline void Check(const std::string& json, const std::string& docPath)
{
    const auto fields = Fields(docPath);
    // Fewer than 11 fields means the table was not found; ASSERT returns from Check only, not from
    // the calling test.
    ASSERT_GT(fields.size(), 10u) << "no field table in " << docPath;
    minijson::Value v;
    try {
        v = minijson::Parse(json);
    } catch (const std::exception& e) {
        // FAIL returns from Check as well, so v is not read after a parse error.
        FAIL() << "not JSON: " << e.what() << "\n" << json;
    }
    ASSERT_EQ(v.kind, minijson::Value::Object);
    // Both ways: every documented field has to be there with its type, and every member present
    // has to be documented.
    for (const auto& [name, type] : fields) {
        auto it = v.members.find(name);
        if (it == v.members.end()) {
            ADD_FAILURE() << "missing: " << name;
            continue;
        }
        EXPECT_TRUE(Fits(it->second, type)) << name << " is not " << type;
    }
    for (const auto& [name, value] : v.members)
        EXPECT_TRUE(fields.count(name)) << "not in the schema: " << name;
    // phases_ms must hold the four phases as integers; any other keys in it are not checked.
    if (auto it = v.members.find("phases_ms"); it != v.members.end()) {
        for (const char* phase : {"start", "search", "update", "total"}) {
            EXPECT_TRUE(it->second.members.count(phase) && Fits(it->second.members.at(phase), "integer")) << phase;
        }
    }
}

} // namespace reportschema
