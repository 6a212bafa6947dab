// Installer mode: a self-extracting file whose installer block (see
// archive/installerblock.h) asks for a default output directory, a private
// temporary directory, a line shown first and a command run after a complete
// extraction. A file without the block runs exactly as one without it.
#pragma once

#include <string>
#include <vector>

// Exit statuses of installer mode, apart from every other status: the
// command could not be started (not found, not executable, its directory
// gone), and the installer itself cannot go on (its block is damaged or of a
// newer version, or no temporary directory could be made).
constexpr int INSTALLER_CANNOT_RUN = 27;
constexpr int INSTALLER_BROKEN = 28;
// The installer was built to run as root only (mkvusfx --needroot) and was
// not; and its licence was not accepted. Nothing was extracted.
constexpr int INSTALLER_NEEDS_ROOT = 29;
constexpr int INSTALLER_LICENSE_REFUSED = 30;
// The folder an installer writes to has less free space than its files need
// (checked before anything is written; VUSFX_NO_SPACE_CHECK=1 skips it).
constexpr int INSTALLER_NO_SPACE = 31;

// The environment variable that asks an installer to extract without running
// its command (any value but empty or "0").
constexpr const char* kNoRunVariable = "VUSFX_NO_RUN";
// The environment variable that accepts an installer's licence without
// showing it (any value but empty or "0"), for unattended installation.
constexpr const char* kAcceptVariable = "VUSFX_ACCEPT";
constexpr const char* kNoSpaceCheckVariable = "VUSFX_NO_SPACE_CHECK";

// Reads the installer block of the file the invocation path names; nothing
// happens when it has none. A damaged block ends the run.
void LoadInstaller(const char* argv0);

// Applies the installer's default option words, as if typed in front of the
// command line's own (which therefore add to them or override them).
void ApplyInstallerOptions();

// True when an installer with a command is running: the word "--" then ends
// the program's own words, and the words after it go to the command.
bool InstallerTakesArguments();
void AddInstallerArgument(const char* word);

// Before the archive loop of an extraction: shows the line, and without an
// output directory on the command line sets the installer's own (its default
// directory, or a fresh private one). `whole` tells whether every entry is
// selected; the command runs only then.
void InstallerBeforeExtract(bool whole);

// After the archive's directory is read and before anything is written: an
// installer compares what its selected entries need with the free space of
// the folder they go to, and ends the run when it is short.
void InstallerCheckSpace();

// After the archive loop: runs the command when everything was extracted
// without a warning and the user did not ask otherwise, removes a temporary
// directory, and ends the run with the command's status. Returns only when
// there is no installer.
void InstallerAfterExtract();

// Called as the run ends (ExitZip) with its status: an installer whose
// extraction the user stopped says that its command was not run.
void InstallerBeforeExit(int status);

// Internal pieces, for the tests.
namespace installer {
struct Config;
// Where the private directory goes: $TMPDIR (or /tmp) unless that is mounted
// noexec, then beside the self-extracting file, then $HOME. `note` receives
// the line saying why another place was taken (empty when none).
bool MakePrivateDir(const std::string& besideFile, std::string& dir, std::string& note);
// Runs the command from `dir` and returns its status (128 + signal when a
// signal ended it), or INSTALLER_CANNOT_RUN after saying why.
int RunCommand(const Config& config, const std::vector<std::string>& extra, const std::string& dir,
               const std::string& archive);
}  // namespace installer
