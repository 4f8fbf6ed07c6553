// The switch parser: one table of declared switches (flags, texts, integers) with defaults, help
// texts and environment variables, filled in layers (declared default, settings-file lines, the
// environment, the command line), read back through typed getters and printed as a paged help
// text. The start procedure makes one, every unit that owns switches declares them, the command
// line is parsed once, the settings are read out, and the parser is freed.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/veutils.h"

enum tArgKind : uint8_t { akFlag = 0, akText = 1, akInt = 2 };

// One declared switch.
struct tArgDef {
    std::string name;        // lower case, without "--"
    char shortLetter = 0;    // lower case; 0: none
    tArgKind kind = akFlag;
    std::string envVar;      // may be empty
    std::string help;
    bool flagValue = false;
    std::string textValue;
    int32_t intValue = 0;
    int32_t intMin = 0;
    int32_t intMax = 0;
    std::string defaultText;  // text default; for a flag the word the help shows ("" = off)
    int32_t defaultInt = 0;
    bool showDefault = true;  // always on for flags
    bool given = false;       // some layer set it
    bool fromFile = false;    // the layer that set it last was a settings file
    std::string where;        // the settings-file place that set it
    std::string implicitValue;  // a text switch written without "=value" takes this
    int32_t section = -1;
    bool hidden = false;
};

struct tHelpLine {
    std::string left;
    std::string right;
    uint8_t colour = 7;
};
using tHelpLines = std::vector<tHelpLine>;

// A settings file's lines under a label; firstLine is the number of its first line.
struct tConfigSource {
    std::string name;
    tStrings lines;
    int32_t firstLine = 1;
};

enum : uint8_t { laDrop = 0, laRename = 1, laConvert = 2 };
using tLegacyConvert = std::string (*)(const std::string& value);

// An old setting name: a trailing "*" makes it a prefix. newName empty: the old name in lower
// case. A conversion that gives an empty text drops the setting.
struct tLegacySetting {
    std::string oldName;
    uint8_t action = laDrop;
    std::string newName;
    tLegacyConvert convert = nullptr;
};
using tLegacySettings = std::vector<tLegacySetting>;

class tArgParser {
public:
    tArgParser(const std::string& programName, const std::string& usage, const std::string& description,
               const std::string& tagline);

    // Pages the help when the console is a terminal (the start procedure turns it on).
    bool helpPager = false;

    void AddSection(const std::string& title);
    void AddFlag(const std::string& name, char shortLetter, const std::string& help,
                 const std::string& envVar = std::string(), const std::string& defaultWord = std::string());
    void AddString(const std::string& name, char shortLetter, const std::string& help, const std::string& envVar,
                   const std::string& defaultText, bool showDefault = true,
                   const std::string& implicitValue = std::string());
    void AddInt(const std::string& name, char shortLetter, const std::string& help, const std::string& envVar,
                int32_t defaultValue, int32_t minValue, int32_t maxValue, bool showDefault = true);
    void Hide(const std::string& name);
    void AddLegacy(const tLegacySettings& table);
    void AddConfigSource(const std::string& label, const tStrings& lines, int32_t firstLine);

    // Applies every layer; the first error ends the parse and is returned ("" when all went
    // well). Without arguments the program's own command line is read.
    std::string ParseCommandLine();
    std::string ParseCommandLine(const tStrings& args);

    bool HelpAsked() const { return helpAsked_; }
    bool ShowAll() const { return showAll_; }
    const tStrings& Warnings() const { return warnings_; }
    const tStrings& Positional() const { return positional_; }

    bool GetFlag(const std::string& name) const;
    std::string GetString(const std::string& name) const;
    int32_t GetInt(const std::string& name) const;
    bool IsGiven(const std::string& name) const;
    // Set by the command line or the environment, not by a settings file.
    bool IsGivenDirectly(const std::string& name) const;
    // When a settings file set the switch: its place, and the switch back at its declared
    // default with its given marks cleared. Otherwise "".
    std::string TakeConfigValue(const std::string& name);
    // The settings-file place that set the switch last ("" when no file did), for messages.
    std::string ConfigPlace(const std::string& name) const;

    tHelpLines HelpLines(bool showAll) const;
    void PrintHelp(bool showAll) const;

private:
    tArgDef& Declare(const std::string& name, char shortLetter, tArgKind kind);
    const tArgDef& Lookup(const std::string& name, tArgKind kind) const;
    tArgDef* Find(const std::string& name);
    tArgDef* FindShort(char letter);
    const tLegacySetting* FindLegacy(const std::string& lowerKey) const;
    void ResetToDefault(tArgDef& d);
    std::string CheckValue(tArgDef& d, const std::string& value, const std::string& label);
    void MarkSet(tArgDef& d, bool fromFile, const std::string& where);
    void ReadSource(const tConfigSource& src);
    std::string ReadEnvironment();
    std::string ReadArguments(const tStrings& args);
    std::string SwitchText(const tArgDef& d) const;
    std::string DefaultText(const tArgDef& d) const;

    std::vector<tArgDef> defs_;
    std::unordered_map<std::string, size_t> byName_;
    tStrings positional_;
    tStrings sections_;
    int32_t section_ = -1;
    std::vector<tConfigSource> sources_;
    tLegacySettings legacy_;
    std::string programName_;
    std::string usage_;
    std::string description_;
    std::string tagline_;
    bool helpAsked_ = false;
    bool showAll_ = false;
    tStrings warnings_;
};
