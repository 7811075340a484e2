// The exit code of every way out, as sfxrun (the real Linux front end) ends
// with it: 0 a run that extracted every entry or -info, 1 declined or
// cancelled, 2 an error or a refusal. The ways out that sfxrun cannot reach
// from its command line (an unsupported platform, an abort during the run)
// run sfxMain in this process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "ui/console/console_ui.h"
#include "platform/posix/posix_platform.h"
#include "extract/config.h"
#include "support/startup_fixture.h"

using namespace startupfx;

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string quote(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class ExitCodes : public FinishedFiles {
protected:
    // A finished file that proposes folder, with the options.
    std::string make(const std::string& folder, std::vector<std::string> options) {
        options.insert(options.begin(), {"--folder", folder});
        return makeFile(options);
    }
    // sfxrun's exit status, with answers (one a line) on its standard input.
    int sfxrun(const std::string& file, const std::string& arguments, const std::string& answers) {
        std::string command = "printf %s " + quote(answers) + " | " + SFXRUN_PATH + " " + quote(file) + " " +
                              arguments + " >/dev/null 2>&1";
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// What a shell command prints on standard output; *status: its wait
// status (-1 when it could not be started).
std::string printedBy(const std::string& command, int* status) {
    std::string printed;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return printed;
    char piece[512];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0)
        printed.append(piece, n);
    *status = pclose(pipe);
    return printed;
}

TEST_F(ExitCodes, EveryWayOutOfSfxrun) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* arguments;
        const char* answers;       // to the boxes, in order
        bool existingFiles;        // the destination already holds the files
        void (*patch)(Bytes&);     // changes the finished file, or null
        int code;
        bool extracts;             // the files are there afterwards, fresh
    };
    auto incomplete = [](Bytes& b) {
        SfxConfigRecord r = recordOf(b);
        r.buildComplete = 0;
        putRecord(b, r);
        refreshStubCrc(b);
    };
    auto damaged = [](Bytes& b) {
        // A byte of the stored file's data, behind its local header's name:
        // its CRC no longer matches.
        const char name[] = "docs/data.bin";
        std::vector<size_t> at = findAll(b, name, sizeof name - 1);
        ASSERT_FALSE(at.empty());
        b[at.front() + sizeof name + 10] ^= 0x20;
    };
    auto headerCorrupt = [](Bytes& b) { b[0x200] ^= 1; };
    writeFile(dir.at("license.txt"), std::string("Terms of use\n"));
    const std::string license = dir.at("license.txt");
    const std::vector<std::string> asked = {"--intro", "Go on?", "--intro-yesno", "--license", license};
    const Case cases[] = {
        {"Unattended", {}, "/AUTO", "", false, nullptr, 0, true},
        {"Info", {}, "-info", "", false, nullptr, 0, false},
        {"IntroductionYes", {"--intro", "Go on?", "--intro-yesno"}, "", "y\n", false, nullptr, 0, true},
        {"IntroductionNo", {"--intro", "Go on?", "--intro-yesno"}, "", "n\n", false, nullptr, 1, false},
        {"IntroductionCancel", {"--intro", "Go on?", "--intro-okcancel"}, "", "c\n", false, nullptr, 1, false},
        // The licence: only y accepts; it comes after the introduction.
        {"LicenseAccepted", {"--license", license}, "", "y\n", false, nullptr, 0, true},
        {"LicenseEmptyAnswerDeclines", {"--license", license}, "", "\n", false, nullptr, 1, false},
        {"LicenseNo", {"--license", license}, "", "no\n", false, nullptr, 1, false},
        {"LicenseEndOfInput", {"--license", license}, "", "", false, nullptr, 1, false},
        {"LicenseAfterIntroduction", asked, "", "y\nyes\n", false, nullptr, 0, true},
        {"LicenseDeclinedAfterIntroduction", asked, "", "y\n\n", false, nullptr, 1, false},
        {"LicenseUnattended", {"--license", license}, "/AUTO", "", false, nullptr, 0, true},
        {"LicenseSilent", {"--license", license}, "/SILENT", "", false, nullptr, 0, true},
        {"OverwriteYes", {}, "", "y\ny\n", true, nullptr, 0, true},
        {"OverwriteNoKeepsAFile", {}, "", "n\ny\n", true, nullptr, 1, false},
        {"OverwriteCancel", {}, "", "c\n", true, nullptr, 1, false},
        {"OverwriteFlag", {"--overwrite"}, "", "", true, nullptr, 0, true},
        {"AbortAtTheStartupDiskPrompt", {"--flags", "1000"}, "", "a\n", false, nullptr, 1, false},
        {"Incomplete", {}, "", "", false, incomplete, 2, false},
        {"HeaderCorrupt", {}, "", "", false, headerCorrupt, 2, false},
        // The whole-archive check finds the damage before any file is
        // written; without it the damaged entry is written and then removed
        // when its CRC is found wrong: either way it is not there.
        {"DamagedArchive", {}, "", "", false, damaged, 2, false},
        {"DamagedArchiveUnchecked", {"--no-archive-crc"}, "", "", false, damaged, 2, false},
        {"AutoFolderTooLong", {}, nullptr, "", false, nullptr, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.at(std::string("out-") + c.name);
        std::string file = make(out, c.options);
        if (c.patch) {
            Bytes bytes = readFile(file);
            c.patch(bytes);
            writeFile(file, bytes);
        }
        if (c.existingFiles) {
            ASSERT_EQ(system(("mkdir -p " + quote(out + "/docs")).c_str()), 0);
            for (int i = 0; i < 2; i++)
                writeFile(out + "/" + SampleFiles[i], std::string("old"));
        }
        std::string arguments = c.arguments ? c.arguments : "/AUTO " + quote(out + "/" + std::string(300, 'x'));
        EXPECT_EQ(sfxrun(file, arguments, c.answers), c.code);
        bool fresh = true;
        for (int i = 0; i < 2; i++) {
            std::string path = out + "/" + SampleFiles[i];
            fresh = fresh && exists(path) && readFile(path) != Bytes{'o', 'l', 'd'};
        }
        EXPECT_EQ(fresh, c.extracts);
        if (!c.arguments) {
            EXPECT_FALSE(exists(out)) << "nothing is created for a folder that is too long";
        }
    }
}

// The switches deployment tools send, as sfxrun reads them from its own
// arguments: each with its exit code, where the files went and what was
// printed. The file proposes out; other has a blank in its name.
TEST_F(ExitCodes, DeploymentSwitchesOfSfxrun) {
    const std::string help = "Quobix Self-Extractor: Switches:\n/SILENT, /S, /VERYSILENT:";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* arguments;     // {other} stands for the other folder
        int code;
        const char* folder;        // where the files are afterwards: "out", "other" or null
        bool printsHelp;           // the list of switches, on standard output
    };
    const Case cases[] = {
        {"Silent", {}, "/SILENT", 0, "out", false},
        {"NsisSilent", {}, "/S", 0, "out", false},
        {"InnoSilent", {}, "/verysilent", 0, "out", false},
        {"NsisFolder", {}, "/S {other}", 0, "other", false},
        {"InnoFolder", {}, "/VERYSILENT {other}", 0, "other", false},
        {"FolderWithoutSilence", {}, "{other}", 0, "other", false},
        // Silence that cannot ask for the password refuses, whatever its name.
        {"NsisSilentEncrypted", {"--flags", "100"}, "/S", 2, nullptr, false},
        {"Help", {}, "'/?'", 0, nullptr, true},
        {"HelpWinsOverSilence", {}, "/S -HELP /AUTO", 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = dir.at(c.name);
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        std::string file = make(base + "/out", c.options);
        std::string arguments = c.arguments;
        size_t at = arguments.find("{other}");
        if (at != std::string::npos) {
            std::string word = std::string(c.name == std::string("InnoFolder") ? "/DIR=" : "/D=") + base + "/my other";
            arguments.replace(at, 7, quote(word));
        }
        std::string command = std::string(SFXRUN_PATH) + " " + quote(file) + " " + arguments + " </dev/null 2>/dev/null";
        int status = -1;
        std::string printed = printedBy(command, &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        for (const char* folder : {"out", "my other"}) {
            bool there = exists(base + "/" + folder + "/" + SampleFiles[1]);
            bool expected = c.folder && std::string(c.folder) == (folder[0] == 'o' ? "out" : "other");
            EXPECT_EQ(there, expected) << folder;
        }
        EXPECT_EQ(printed.compare(0, help.size(), help) == 0, c.printsHelp) << printed;
        if (c.printsHelp) {
            EXPECT_NE(printed.find("/D=folder"), std::string::npos) << printed;
            EXPECT_NE(printed.find("Exit codes: 0 "), std::string::npos) << printed;
        } else if (c.code == 0 && std::string(c.arguments).find('S') != std::string::npos) {
            EXPECT_EQ(printed, "") << "a silent run prints nothing";
        }
    }
}

// An unsupported platform and an abort during the run, in this process.
TEST_F(ExitCodes, PlatformRefusalAndAbortDuringTheRun) {
    std::string out = dir.at("out");
    std::string file = make(out, {});

    PosixVersion = 0x80000A03;          // Win32s
    EXPECT_EQ(runFinished(file, ""), ExitFailed);
    EXPECT_FALSE(exists(out));

    resetProcessState();
    ConsoleAbortHook = [] { return true; };
    EXPECT_EQ(runFinished(file, ""), ExitDeclined);
    EXPECT_EQ(ConsoleRunResult, ExitDeclined);

    resetProcessState();
    EXPECT_EQ(runFinished(file, ""), ExitDone);
    EXPECT_TRUE(exists(out + "/" + SampleFiles[1]));
}

// sfxrun prints the licence in UTF-8, from Windows-1252 or the code page of
// SFXRUN_CODEPAGE, with Linux line ends, before its question.
TEST_F(ExitCodes, SfxrunPrintsTheLicense) {
    struct {
        const char* codePage;
        const char* given;      // UTF-8
        const char* env;        // SFXRUN_CODEPAGE, or null
    } cases[] = {
        {"1252", "Caf\xc3\xa9 terms\nLine two", nullptr},
        {"1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\nLine two", "1251"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        writeFile(dir.at("license.txt"), std::string(c.given));
        std::string file = make(dir.at("out"), {"--codepage", c.codePage, "--license", dir.at("license.txt")});
        std::string command = std::string(c.env ? "SFXRUN_CODEPAGE=" + std::string(c.env) + " " : "") +
                              SFXRUN_PATH + " " + quote(file) + " </dev/null 2>/dev/null";
        int status = -1;
        std::string printed = printedBy(command, &status);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_EQ(printed, std::string(c.given) + "\nDo you accept the licence? [y/N] ");
    }
}

}  // namespace
