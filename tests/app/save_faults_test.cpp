// Saves under a failing disk. A preloaded shim makes the n-th write, fsync,
// rename or close on one folder's files fail, fall short or be
// interrupted, for n = 1, 2, 3 ... until the save runs through without
// meeting the fault. After every failure the photo, the previous output
// and the settings are byte for byte as they were, no temporary file is
// left, and the run ends in 1 with a message that names the file and the
// reason. A short or interrupted write changes nothing in what is written.
// Batches (the command line's on two workers, also replacing the photos in
// place, and the window's drop) lose only the one file whose save met the
// fault; the others are written whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

extern char** environ;

namespace sw {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

struct TRun {
    int ExitCode = -1;
    std::string StdErr;
};

enum class TTarget { OneShotPicture, OneShotSettings, WindowSave, CommandLineBatch, CommandLineInPlace, DropBatch };

struct TFault {
    const char* Call;
    const char* Kind;
    const char* Reason;  // the system's words for it in the message
};

constexpr TFault kFaults[] = {
    {"write", "fail", "No space left on device"},
    {"write", "short", nullptr},
    {"write", "eintr", nullptr},
    {"fsync", "fail", "Input/output error"},
    {"rename", "fail", "Input/output error"},
    {"close", "fail", "Input/output error"},
};

bool IsBatch(TTarget target) {
    return target == TTarget::CommandLineBatch || target == TTarget::CommandLineInPlace || target == TTarget::DropBatch;
}

std::vector<std::string> Contents(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SaveFaults : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin_);
        fs::create_directories(folder_);
        std::error_code ec;
        fs::create_hard_link(STAMPWRIGHT_EXE, exe_, ec);
        if (ec) fs::copy_file(STAMPWRIGHT_EXE, exe_);
        for (size_t i = 0; i < photos_.size(); ++i) {
            auto photo = CreateGraphicForFile(photos_[i]);
            test::MakeDistinctPixels(*photo, 64 + 8 * static_cast<int>(i), 48);
            photo->SaveToFile(photos_[i]);
        }
        auto sig = CreateGraphicForFile(signature_);
        // Its border is the background left out; the core is stamped, so
        // that a photo replaced in place changes.
        test::MakeSolid(*sig, 20, 10, MakeRgb(200, 0, 0));
        for (int y = 3; y < 7; ++y)
            for (int x = 5; x < 15; ++x) sig->SetRGB(x, y, MakeRgb(0, 90, 0));
        sig->SaveToFile(signature_);
        for (const std::string& output : outputs_) {
            auto previous = CreateGraphicForFile(output);
            test::MakeSolid(*previous, 8, 8, MakeRgb(0, 0, 255));
            previous->SaveToFile(output);
        }
        WriteFileBytes(ini_, "[Form1]\nEdit2_Text=" + signature_ +
                                 "\nedtWidthPercent_Text=20\nedtPadding_Text=5\nComboBox1_ItemIndex=0\n");
        for (const std::string& photo : photos_) photosBytes_.push_back(ReadFileBytes(photo));
        for (const std::string& output : outputs_) previousesBytes_.push_back(ReadFileBytes(output));
        photoBytes_ = photosBytes_[0];
        previousBytes_ = previousesBytes_[0];
        iniBytes_ = ReadFileBytes(ini_);
    }

    void Restore() {
        for (size_t i = 0; i < photos_.size(); ++i) WriteFileBytes(photos_[i], photosBytes_[i]);
        for (size_t i = 0; i < outputs_.size(); ++i) WriteFileBytes(outputs_[i], previousesBytes_[i]);
        WriteFileBytes(ini_, iniBytes_);
        fs::remove(fired_);
    }

    // The program of `target`, with `fault` at its n-th call (none for 0).
    TRun Run(TTarget target, const TFault* fault, int n) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME=", "LD_PRELOAD=",
                                     "ASAN_OPTIONS=", "SW_FAULT_"})
                if (v.rfind(drop, 0) == 0) v.clear();
            if (!v.empty()) env.push_back(v);
        }
        env.push_back("HOME=" + dir_.Path());
        env.push_back("XDG_DATA_HOME=" + dir_.Path() + "/data");
        // The sanitizer's runtime wants to come first; the shim must.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
        if (fault) {
            env.push_back(std::string("LD_PRELOAD=") + SW_FAULT_SHIM);
            env.push_back(std::string("SW_FAULT_CALL=") + fault->Call);
            env.push_back(std::string("SW_FAULT_KIND=") + fault->Kind);
            env.push_back("SW_FAULT_AT=" + std::to_string(n));
            env.push_back("SW_FAULT_UNDER=" + (target == TTarget::OneShotSettings ? bin_ : folder_));
            env.push_back("SW_FAULT_FIRED=" + fired_);
        }
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<std::string> args;
        switch (target) {
            case TTarget::OneShotPicture:
            case TTarget::OneShotSettings: args = {exe_, photo_}; break;
            case TTarget::WindowSave: args = {SW_SAVE_PROBE, photo_, signature_}; break;
            case TTarget::CommandLineBatch: args = {exe_, "-j", "2", "--signature", signature_}; break;
            case TTarget::CommandLineInPlace: args = {exe_, "-j", "2", "--in-place", "--signature", signature_}; break;
            case TTarget::DropBatch: args = {SW_SAVE_PROBE, "--drop", "2", signature_}; break;
        }
        if (IsBatch(target)) args.insert(args.end(), photos_.begin(), photos_.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string errFile = dir_.File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        TRun run;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
            return run;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.StdErr = ReadFileBytes(errFile);
        return run;
    }

    // Every n for one fault, until the n-th call is not reached.
    void Prove(TTarget target, const TFault& fault) {
        SCOPED_TRACE(std::string(fault.Call) + " " + fault.Kind);
        Restore();
        TRun clean = Run(target, nullptr, 0);
        ASSERT_EQ(clean.ExitCode, 0) << clean.StdErr;
        const std::string expectedOutput = ReadFileBytes(output_);
        const std::string expectedIni = ReadFileBytes(ini_);
        ASSERT_NE(expectedOutput, previousBytes_);
        const std::string folder = target == TTarget::OneShotSettings ? bin_ : folder_;
        const std::string name = target == TTarget::OneShotSettings ? ini_ : output_;
        Restore();
        const std::vector<std::string> files = Contents(folder);

        EveryN(
            target, fault,
            [&](const TRun& run) {
                EXPECT_EQ(ReadFileBytes(photo_), photoBytes_);
                EXPECT_EQ(Contents(folder), files) << "a temporary file was left";
                if (!fault.Reason) {
                    // Short and interrupted writes are written again in full.
                    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
                    EXPECT_EQ(ReadFileBytes(output_), expectedOutput);
                    if (target != TTarget::WindowSave) {
                        EXPECT_EQ(ReadFileBytes(ini_), expectedIni);
                    }
                    return;
                }
                EXPECT_NE(run.StdErr.find(name), std::string::npos) << run.StdErr;
                EXPECT_NE(run.StdErr.find(fault.Reason), std::string::npos) << run.StdErr;
                if (target == TTarget::OneShotSettings) {
                    // The stamped picture is written; only the settings failed.
                    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
                    EXPECT_NE(run.StdErr.find("Warning: the settings were not saved"), std::string::npos);
                    EXPECT_EQ(ReadFileBytes(ini_), iniBytes_);
                    EXPECT_EQ(ReadFileBytes(output_), expectedOutput);
                } else {
                    EXPECT_EQ(run.ExitCode, 1) << run.StdErr;
                    EXPECT_EQ(ReadFileBytes(output_), previousBytes_);
                    EXPECT_EQ(ReadFileBytes(ini_), iniBytes_);
                }
            },
            [&](const TRun& run) {
                // The fault was never met: the save went through whole.
                EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
                EXPECT_EQ(ReadFileBytes(output_), expectedOutput);
            });
    }

    // Every n for one fault over a batch of three photos. Only the file
    // whose save met the fault keeps what it had (its previous output, or
    // the photo itself when replaced in place); its line names it and the
    // reason.
    void ProveBatch(TTarget target, const TFault& fault) {
        SCOPED_TRACE(std::string(fault.Call) + " " + fault.Kind);
        const bool inPlace = target == TTarget::CommandLineInPlace;
        const std::vector<std::string>& outputs = inPlace ? photos_ : outputs_;
        const std::vector<std::string>& before = inPlace ? photosBytes_ : previousesBytes_;
        Restore();
        TRun clean = Run(target, nullptr, 0);
        ASSERT_EQ(clean.ExitCode, 0) << clean.StdErr;
        std::vector<std::string> expected;
        for (size_t i = 0; i < outputs.size(); ++i) {
            expected.push_back(ReadFileBytes(outputs[i]));
            ASSERT_TRUE(expected[i] != before[i]) << outputs[i] << " is not changed by stamping";
        }
        Restore();
        const std::vector<std::string> files = Contents(folder_);

        auto whole = [&](const TRun& run) {
            EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
            for (size_t i = 0; i < outputs.size(); ++i)
                EXPECT_TRUE(ReadFileBytes(outputs[i]) == expected[i]) << outputs[i] << " is not the whole output";
        };
        EveryN(
            target, fault,
            [&](const TRun& run) {
                EXPECT_EQ(Contents(folder_), files) << "a temporary file was left";
                if (!inPlace) {
                    for (size_t i = 0; i < photos_.size(); ++i)
                        EXPECT_TRUE(ReadFileBytes(photos_[i]) == photosBytes_[i]) << photos_[i] << " changed";
                }
                if (!fault.Reason) return whole(run);
                EXPECT_EQ(run.ExitCode, 1) << run.StdErr;
                int kept = 0;
                for (size_t i = 0; i < outputs.size(); ++i) {
                    const std::string now = ReadFileBytes(outputs[i]);
                    if (now != before[i]) {
                        EXPECT_TRUE(now == expected[i]) << outputs[i] << " is neither what it was nor the whole output";
                        continue;
                    }
                    ++kept;
                    EXPECT_TRUE(LineNames(run.StdErr, photos_[i], outputs[i], fault.Reason)) << run.StdErr;
                }
                EXPECT_EQ(kept, 1) << "one call failed, so one file: " << run.StdErr;
            },
            whole);
    }

    // Runs `target` with `fault` at its n-th call for n = 1, 2, 3 ..., each
    // from the files as they were: `met` checks a run that met the fault,
    // `through` the first that did not, which ends the loop.
    void EveryN(TTarget target, const TFault& fault, const std::function<void(const TRun&)>& met,
                const std::function<void(const TRun&)>& through) {
        int injected = 0;
        for (int n = 1; n <= 100; ++n) {
            SCOPED_TRACE("n = " + std::to_string(n));
            Restore();
            TRun run = Run(target, &fault, n);
            if (!FileExists(fired_)) {
                through(run);
                break;
            }
            ++injected;
            met(run);
        }
        EXPECT_GT(injected, 0) << "the save never met this call";
    }

    // Whether a line of `text` names the photo or its output, and the reason.
    static bool LineNames(const std::string& text, const std::string& photo, const std::string& output,
                          const char* reason) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if ((line.find(photo) != std::string::npos || line.find(output) != std::string::npos) &&
                line.find(reason) != std::string::npos)
                return true;
        return false;
    }

    TempDir dir_;
    std::string bin_ = dir_.Path() + "/program";
    std::string exe_ = bin_ + "/stampwright";
    std::string ini_ = bin_ + "/Stampwright.ini";
    std::string folder_ = dir_.Path() + "/photos";
    std::string photo_ = folder_ + "/photo.png";
    std::string output_ = folder_ + "/photo_new.png";
    std::string signature_ = dir_.Path() + "/sig.png";
    std::string fired_ = dir_.Path() + "/fired";
    std::vector<std::string> photos_ = {photo_, folder_ + "/second.png", folder_ + "/third.png"};
    std::vector<std::string> outputs_ = {output_, folder_ + "/second_new.png", folder_ + "/third_new.png"};
    std::string photoBytes_, previousBytes_, iniBytes_;
    std::vector<std::string> photosBytes_, previousesBytes_;
};

TEST_F(SaveFaults, OneShotPicture) {
    for (const TFault& fault : kFaults) Prove(TTarget::OneShotPicture, fault);
}

TEST_F(SaveFaults, OneShotSettings) {
    for (const TFault& fault : kFaults) Prove(TTarget::OneShotSettings, fault);
}

TEST_F(SaveFaults, WindowSave) {
    for (const TFault& fault : kFaults) Prove(TTarget::WindowSave, fault);
}

TEST_F(SaveFaults, CommandLineBatch) {
    for (const TFault& fault : kFaults) ProveBatch(TTarget::CommandLineBatch, fault);
}

TEST_F(SaveFaults, CommandLineBatchInPlace) {
    for (const TFault& fault : kFaults) ProveBatch(TTarget::CommandLineInPlace, fault);
}

TEST_F(SaveFaults, DropBatch) {
    for (const TFault& fault : kFaults) ProveBatch(TTarget::DropBatch, fault);
}

}  // namespace
}  // namespace sw
