// Installer runs on Linux through sfxrun, the real front end: the program of
// --run started in the destination folder with its arguments and its exit
// status passed through; the private temporary folder made under $TMP and
// removed, after a failed run too; silent runs that print nothing. In this
// process: a temporary folder that cannot be made.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/zip_builder.h"
#include "messages/errors.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "platform/win32/admins_only.h"
#include "extract/config.h"
#include "support/startup_fixture.h"

using namespace startupfx;

namespace {

// The program: writes its arguments (one a line), its current folder and the
// names there to $PROBE_OUT, and ends with its first argument as status.
const char ProbeScript[] =
    "#!/bin/sh\n"
    "{ for a in \"$@\"; do echo \"arg $a\"; done; echo \"folder $(pwd)\"; ls; } > \"$PROBE_OUT\"\n"
    "exit ${1:-0}\n";

std::string quote(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string readText(const std::string& path) {
    Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

class Installer : public ::testing::Test {
protected:
    TempDir dir;
    int made = 0;

    void SetUp() override {
        resetProcessState();
        std::string why = finishedFilesUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override { resetProcessState(); }

    // A finished file holding run.sh, a.txt and sub/b.txt (stored).
    std::string make(std::vector<std::string> options, bool damaged = false) {
        std::string name = "f" + std::to_string(++made);
        zipbuild::Archive a;
        a.entries.push_back({"a.txt", "first\n"});
        a.entries.push_back({"sub/b.txt", "second\n"});
        a.entries.push_back({"run.sh", ProbeScript});
        writeFile(dir.at(name + ".zip"), zipbuild::build(a));
        std::string command = std::string(MKSFX_PATH) + " --stub " + quote(anyStub());
        for (const std::string& o : options)
            command += " " + quote(o);
        command += " " + quote(dir.at(name + ".zip")) + " " + quote(dir.at(name + ".exe")) + " 2>/dev/null";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        std::string file = dir.at(name + ".exe");
        if (damaged) {
            Bytes bytes = readFile(file);
            std::vector<size_t> at = findAll(bytes, "second\n", 7);
            EXPECT_FALSE(at.empty());
            bytes[at.back()] ^= 1;
            writeFile(file, bytes);
        }
        return file;
    }

    struct Outcome {
        int status;
        std::string out;    // standard output and error
    };
    // answers: what the user types at sfxrun's questions; none: no input.
    Outcome sfxrun(const std::string& file, const std::string& arguments, const std::string& answers = "") {
        std::string log = dir.at("log");
        std::string input = answers.empty() ? " </dev/null" : " <<'EOF'\n" + answers + "EOF\n";
        std::string command = "cd " + quote(dir.path) + " && TMP=" + quote(dir.at("tmp")) + " PROBE_OUT=" +
                              quote(dir.at("probe")) + " " + SFXRUN_PATH + " " + quote(file) + " " + arguments +
                              " >" + quote(log) + " 2>&1" + input;
        int status = system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(log)};
    }
};

TEST_F(Installer, RunsOfSfxrun) {
    std::string out = dir.at("out");
    std::string tmp = dir.at("tmp");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string arguments;
        bool damaged;
        bool oldFiles;             // out already holds a.txt
        int status;
        const char* output;        // part of what sfxrun printed; "" = nothing at all
        std::vector<std::string> probe;   // its lines; empty: it did not run
        const char* aTxt;          // out/a.txt afterwards, or null when missing
        const char* answers = "";  // typed at the questions; "": none (Cancel)
    };
    const std::string folder = "folder " + out;
    const Case cases[] = {
        // The program starts in the folder instead of the report.
        {"Run", {"--folder", out, "--run", "run.sh 7 %FOLDER% \"two words\""}, "/AUTO", false, false, 7, nullptr,
         {"arg 7", "arg " + out, "arg two words", folder, "a.txt", "run.sh", "sub"}, "first\n"},
        {"RunWithoutArguments", {"--folder", out, "--run", "run.sh"}, "", false, false, 0, nullptr,
         {folder, "a.txt", "run.sh", "sub"}, "first\n"},
        {"MissingProgram", {"--folder", out, "--run", "gone.sh 1"}, "", false, false, 2, "gone.sh could not be started:\nNo such file or directory.",
         {}, "first\n"},
        // Cancel in the overwrite question; No keeps the file, so the run is
        // incomplete: no program, and the report says so.
        {"RunAfterCancel", {"--folder", out, "--run", "run.sh 7"}, "", false, true, 1, "Unzip Aborted", {}, "old"},
        {"RunAfterKeptFile", {"--folder", out, "--run", "run.sh 7"}, "", false, true, 1,
         "2 file(s) unzipped successfully\n\nThe program was not started, because an existing file was kept.", {},
         "old", "n\n"},
        {"KeptFileWithoutRun", {"--folder", out}, "", false, true, 1, "2 file(s) unzipped successfully\n", {}, "old",
         "n\n"},
        {"Temp", {"--temp"}, "", false, false, 0, "", {}, nullptr},
        {"TempRun", {"--temp", "--run", "run.sh 5"}, "", false, false, 5, "", {"arg 5", "TEMP", "a.txt", "run.sh", "sub"},
         nullptr},
        {"TempDamaged", {"--temp", "--run", "run.sh 5"}, "", true, false, 2, "damaged", {}, nullptr},
        {"SilentKeepsFiles", {"--folder", out, "--silent"}, "", false, true, 1, "", {}, "old"},
        {"SilentOverwrites", {"--folder", out, "--silent", "--overwrite"}, "", false, true, 0, "", {}, "first\n"},
        // The whole-archive check stops a damaged archive before any
        // write; without it the entries before the damage are written.
        {"SilentDamaged", {"--folder", out, "--silent"}, "", true, false, 2, "", {}, nullptr},
        {"SilentDamagedUnchecked", {"--folder", out, "--silent", "--no-archive-crc"}, "", true, false, 2, "", {},
         "first\n"},
        {"SilentMissingProgram", {"--folder", out, "--silent", "--run", "gone.sh"}, "", false, false, 2, "", {},
         "first\n"},
        {"SwitchBeforeAuto", {"--run", "run.sh 3"}, "/SILENT /AUTO " + quote(out), false, false, 3, "",
         {"arg 3", folder, "a.txt", "run.sh", "sub"}, "first\n"},
        {"SwitchAfterAuto", {}, "/AUTO " + quote(out) + " -silent", false, true, 1, "", {}, "old"},
        // A switch is never the folder: /SILENT here is not \SILENT.
        {"SwitchRightAfterAuto", {"--folder", out}, "/AUTO /SILENT", false, false, 0, "", {}, "first\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system(("rm -rf " + quote(out) + " " + quote(dir.at("probe")) + " && mkdir -p " + quote(tmp)).c_str()),
                  0);
        std::string file = make(c.options, c.damaged);
        if (c.oldFiles) {
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            writeFile(out + "/a.txt", std::string("old"));
        }
        Outcome r = sfxrun(file, c.arguments, c.answers);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.output && !*c.output) {
            EXPECT_EQ(r.out, "");
        } else if (c.output) {
            EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
        }
        if (!c.probe.empty()) {
            EXPECT_EQ(r.out.find("unzipped successfully"), std::string::npos) << "the program replaces the report";
        }

        std::vector<std::string> probe;
        if (exists(dir.at("probe"))) {
            std::string text = readText(dir.at("probe"));
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                probe.push_back(text.substr(at, end - at));
        }
        // The private folder: a new one under $TMP, gone afterwards.
        const std::string tempFolder = "folder " + tmp + "/qsfx.";
        for (std::string& line : probe)
            if (line.rfind(tempFolder, 0) == 0 && line.size() == tempFolder.size() + 6)
                line = "TEMP";
        EXPECT_EQ(probe, c.probe);
        EXPECT_EQ(system(("rmdir " + quote(tmp)).c_str()), 0) << "the temporary folder is left with something in it";
        std::string a = out + "/a.txt";
        EXPECT_EQ(exists(a) ? readText(a) : std::string("(none)"), c.aTxt ? c.aTxt : "(none)");
    }
}

// No temporary folder can be made: an error box and 2, nothing extracted;
// silent, the same without the box.
TEST_F(Installer, NoTemporaryFolder) {
    setenv("TMP", dir.path.c_str(), 1);
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "with boxes");
        std::string file = make(silent ? std::vector<std::string>{"--temp", "--silent"} : std::vector<std::string>{"--temp"});
        resetProcessState();
        PosixFaults.failUniqueFolderAt = 1;
        EXPECT_EQ(runFinished(file, ""), ExitFailed);
        // The box names the folder and the reason.
        EXPECT_EQ(boxTexts(), silent ? std::vector<std::string>{}
                                     : std::vector<std::string>{"No temporary folder could be created in " + dir.path +
                                                                ":\nPermission denied.\nNothing was unzipped."});
    }
    unsetenv("TMP");
}

// Elevated, the private folder goes into the Windows folder's TEMP, not the
// user's temporary folder that unelevated programs share.
TEST_F(Installer, ElevatedRunUsesTheWindowsTemp) {
    std::string windows = dir.at("windows"), tmp = dir.at("usertmp");
    ASSERT_EQ(system(("mkdir -p " + quote(windows + "/TEMP") + " " + quote(tmp)).c_str()), 0);
    std::string file = make({"--temp", "--run", "run.sh 4"});
    setenv("TMP", tmp.c_str(), 1);
    setenv("PROBE_OUT", dir.at("probe").c_str(), 1);
    for (bool elevated : {true, false}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        resetProcessState();
        PosixElevated = elevated;
        snprintf(PosixWindowsFolder, sizeof PosixWindowsFolder, "%s", windows.c_str());
        EXPECT_EQ(runFinished(file, ""), 4);
        std::string probe = readText(dir.at("probe"));
        std::string expected = "folder " + (elevated ? windows + "/TEMP" : tmp) + "/qsfx.";
        EXPECT_NE(probe.find(expected), std::string::npos) << probe;
        EXPECT_EQ(system(("rmdir " + quote(windows + "/TEMP") + " " + quote(tmp) + " && mkdir " +
                          quote(windows + "/TEMP") + " " + quote(tmp)).c_str()),
                  0)
            << "the private folder was left behind";
    }
    unsetenv("TMP");
    unsetenv("PROBE_OUT");
}

// The removal of the private folder: links inside are removed themselves,
// never followed; a folder that is no longer the one made (a link or another
// folder in its place) is left alone.
TEST_F(Installer, RemovalNeverFollowsLinks) {
    struct Case {
        const char* name;
        const char* plant;        // shell commands in the made folder ($OUT: the outside folder)
        bool removed;             // the made folder is gone
    };
    const Case cases[] = {
        {"FileLink", "ln -s \"$OUT/f.txt\" flink", true},
        {"FolderLink", "ln -s \"$OUT/od\" dlink", true},
        {"DeepFolderLink", "mkdir -p a/b && ln -s \"$OUT\" a/b/dlink && echo x > a/x.txt", true},
        {"RootReplacedByLink", "mv \"$PWD\" \"$PWD.moved\" && ln -s \"$OUT\" \"$PWD\"", false},
        {"RootReplacedByFolder", "mv \"$PWD\" \"$PWD.moved\" && mkdir \"$PWD\" && echo y > \"$PWD/y\"", false},
    };
    std::string outside = dir.at("outside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system(("rm -rf " + quote(outside) + " && mkdir -p " + quote(outside + "/od") + " && echo keep > " +
                          quote(outside + "/f.txt") + " && echo keep > " + quote(outside + "/od/g.txt"))
                             .c_str()),
                  0);
        std::string parent = dir.at(std::string("p") + c.name);
        ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
        char made[1024];
        ASSERT_TRUE(platformMakeUniqueFolder(parent.c_str(), false, made, sizeof made));
        char here[1024];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(std::string(here), std::string(made)) << "the made folder is the current folder";
        ASSERT_EQ(system("echo data > mine.txt && mkdir -p sub && echo more > sub/b.txt"), 0);
        ASSERT_EQ(system(("cd " + quote(made) + " && OUT=" + quote(outside) + " && " + c.plant).c_str()), 0);

        EXPECT_EQ(platformRemoveTree(made), c.removed);
        // Nothing outside is touched, whatever was planted.
        EXPECT_EQ(readText(outside + "/f.txt"), "keep\n");
        EXPECT_EQ(readText(outside + "/od/g.txt"), "keep\n");
        struct stat st;
        if (c.removed) {
            EXPECT_NE(lstat(made, &st), 0) << "the folder is left";
        } else {
            EXPECT_EQ(lstat(made, &st), 0) << "what took the folder's place is removed";
            EXPECT_EQ(readText(std::string(made) + ".moved/mine.txt"), "data\n");
        }
        resetProcessState();
    }
}

// The access list of an elevated run's private folder, read as Windows
// reads a self-relative security descriptor.
TEST(AdminsOnlyDescriptor, GrantsSystemAndAdministratorsAlone) {
    const uint8_t* d = AdminsOnlyDescriptor;
    auto u16 = [](const uint8_t* p) { return unsigned(p[0] | p[1] << 8); };
    auto u32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
    EXPECT_EQ(d[0], 1);                                   // revision
    EXPECT_EQ(u16(d + 2), 0x8000u | 0x1000u | 0x0004u);   // self-relative, protected, list present
    EXPECT_EQ(u32(d + 4), 0u);                            // no owner: the creator's
    EXPECT_EQ(u32(d + 8), 0u);                            // no group
    EXPECT_EQ(u32(d + 12), 0u);                           // no system list
    uint32_t at = u32(d + 16);
    ASSERT_EQ(at, 20u);
    const uint8_t* acl = d + at;
    EXPECT_EQ(acl[0], 2);                                 // ACL_REVISION
    ASSERT_EQ(u16(acl + 2), sizeof AdminsOnlyDescriptor - at);
    ASSERT_EQ(u16(acl + 4), 2u);
    std::vector<std::string> entries;
    for (size_t offset = 8; offset < u16(acl + 2);) {
        const uint8_t* ace = acl + offset;
        unsigned size = u16(ace + 2);
        ASSERT_GE(size, 16u);
        const uint8_t* sid = ace + 8;
        ASSERT_EQ(size, 8u + 8u + 4u * sid[1]);
        std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(sid[7]);
        for (unsigned i = 0; i < sid[1]; i++)
            text += "-" + std::to_string(u32(sid + 8 + 4 * i));
        char line[96];
        snprintf(line, sizeof line, "%s type %u flags %u mask %x", text.c_str(), ace[0], ace[1], u32(ace + 4));
        entries.push_back(line);
        offset += size;
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"S-1-5-18 type 0 flags 3 mask 1f01ff",
                                                  "S-1-5-32-544 type 0 flags 3 mask 1f01ff"}));
}

}  // namespace
