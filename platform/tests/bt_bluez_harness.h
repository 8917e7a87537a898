/*
 * Runs the BlueZ backend against a mock daemon on a private D-Bus bus, so that tests can add
 * radios and devices, change values and read back what the backend wrote. bluez_mock owns the
 * child processes and one bus connection; bluez_harness turns the harness operations into calls on
 * that connection, with dict_writer filling in the property dictionaries. A harness asks
 * missing(), then ready(), and makes its backend only when both return empty. The mock is shared
 * by the whole program while each harness has its own backend, so the reset in ready() keeps one
 * test's objects out of the next. Without sd-bus, a stub harness reports itself unavailable.
 */
#pragma once

#include "bt_harness.h"

#if defined(OMBI_HAVE_SDBUS)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "bluetooth/bluez_backend.h"
#include "ombi/testing/eventually.h"

// POSIX leaves this declaration to the program; child_environment() copies from it.
extern char** environ;

namespace ombi::testing::bt {

// A mock Bluetooth daemon on a private bus, started once per test program and reset for each
// rig: a dbus-daemon of our own and python3-dbusmock's bluez5 template, with devices and their
// GATT objects added through the mock's own API. The machine's buses are never touched: the
// backend under test is pointed at the private bus through DBUS_SYSTEM_BUS_ADDRESS.
class bluez_mock {
public:
    // A fixed path, not a PATH lookup: the Debian package installs its module for the system's
    // Python, and another interpreter found first might not have it.
    static constexpr const char* python = "/usr/bin/python3";
    // Methods added by the tests go under an interface of their own, apart from those of BlueZ and
    // of the mock.
    static constexpr const char* rig_iface = "org.ombi.TestRig";

    // Built on first use and destroyed at program exit, when the destructor stops both children.
    static bluez_mock& instance() {
        static bluez_mock mock;
        return mock;
    }

    // Why the mock cannot run on this machine (the tests skip), else empty.
    std::string missing() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The answer is kept for the life of the process, because the import check starts a Python
        // interpreter. This is also where daemon_ is found, so missing() has to run before ready()
        // can start anything.
        if (!missing_checked_) {
            missing_checked_ = true;
            daemon_ = find_program("dbus-daemon");
            if (daemon_.empty())
                missing_ = "dbus-daemon is not installed (Debian package dbus-daemon)";
            else if (::access(python, X_OK) != 0 ||
                     run_and_wait({python, "-c", "import dbusmock.templates.bluez5"}) != 0)
                missing_ = std::string("python3-dbusmock is not installed for ") + python +
                           " (Debian package python3-dbusmock)";
        }
        return missing_;
    }

    // Starts the daemon and the mock when they are not running, and resets the mock to the bare
    // template. Empty on success, else what failed.
    std::string ready() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mock_pid_ > 0 && !alive(mock_pid_))
            stop_mock_locked();
        // Without its daemon the connection and the mock are of no use either, so all of it is
        // torn down. Both pids are then -1, and the two blocks below start everything again.
        if (daemon_pid_ > 0 && !alive(daemon_pid_))
            stop_all_locked();
        if (daemon_pid_ <= 0) {
            const std::string why = start_daemon_locked();
            if (!why.empty())
                return why;
        }
        if (mock_pid_ <= 0) {
            const std::string why = start_mock_locked();
            if (!why.empty())
                return why;
        } else {
            // A mock that is already running is emptied and not restarted, which saves a Python
            // start for each test.
            std::string why = call("/", "org.freedesktop.DBus.Mock", "Reset", nullptr);
            if (!why.empty())
                return "cannot reset the mock: " + why;
        }
        // Done after a start and after a reset alike, so that Announce and Withdraw are there in
        // both cases.
        return add_rig_methods_locked();
    }

    // Stops the mock (the daemon stays): as when the Bluetooth daemon goes away.
    void stop_mock() {
        // Leaves mock_pid_ at -1, so the next ready() starts a new mock on the same bus and
        // address.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_mock_locked();
    }
    int mock_pid() const { return mock_pid_; }
    // Empty until the first successful start of the daemon.
    const std::string& address() const { return address_; }

    // A method call on org.bluez with arguments appended by `append`; empty or the error.
    std::string call(const std::string& path, const char* iface, const char* member,
                     const std::function<int(sd_bus_message*)>& append,
                     const std::function<int(sd_bus_message*)>& read = nullptr) {
        // Takes no lock: ready() calls this while it holds mutex_, which is not recursive.
        if (!bus_)
            return "no bus";
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &m, "org.bluez", path.c_str(), iface, member);
        if (r >= 0 && append)
            r = append(m);
        // A negative result from the constructor or from `append` ends here. sd-bus accepts null
        // in its unref functions, so m needs no check.
        if (r < 0) {
            sd_bus_message_unref(m);
            return std::string("cannot build ") + member + ": " + std::strerror(-r);
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // The timeout is in microseconds: 20 * 1000000 is 20 seconds. The call blocks until the
        // answer, an error or the timeout.
        r = sd_bus_call(bus_, m, 20 * 1000000ull, &error, &reply);
        sd_bus_message_unref(m);
        std::string why;
        // Prefers the text the other side sent; otherwise r is a negative errno, hence
        // strerror(-r).
        if (r < 0)
            why = std::string(member) + " on " + path + ": " +
                  (error.message ? error.message : std::strerror(-r));
        else if (read && read(reply) < 0)
            why = std::string("cannot read the answer of ") + member;
        sd_bus_error_free(&error);
        // Released only after `read` has run, since strings and arrays read from a message point
        // into it. A reader must copy what it keeps.
        sd_bus_message_unref(reply);
        return why;
    }

    // Takes no lock; it runs at program exit, when no other use of the mock may be going on.
    ~bluez_mock() { stop_all_locked(); }

private:
    bluez_mock() = default;

    static std::string find_program(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        // Added even when PATH is set, so that a narrow PATH still finds a system install.
        dirs += ":/usr/bin";
        std::size_t start = 0;
        while (start <= dirs.size()) {
            // With PATH=/bin, dirs is "/bin:/usr/bin", 13 characters. The first colon is at 4,
            // giving /bin/ plus the name; start becomes 5, no colon is left, so end is 13 and
            // /usr/bin is tried; start becomes 14 and the loop ends.
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            // An empty entry, as in "/bin::/sbin", has end equal to start and is passed over.
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return {};
    }

    static bool alive(int pid) {
        int status = 0;
        // With WNOHANG, waitpid() returns 0 only while the child is running. A child that has
        // ended is reaped by this question, and a later one gets -1, which also counts as not
        // alive.
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }

    // The environment of a child: ours, with the bus addresses and Python's search paths
    // replaced, so that neither the machine's buses nor another Python's modules are used.
    static std::vector<std::string> child_environment(const std::string& system_bus) {
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            // rfind(text, 0) can match only at position 0, so this is a prefix test on "NAME=".
            if (entry.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0 ||
                entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
                entry.rfind("PYTHONPATH=", 0) == 0 || entry.rfind("PYTHONHOME=", 0) == 0)
                continue;
            env.push_back(entry);
        }
        // With an empty argument the child gets neither bus address, as the daemon and the import
        // check need none. Otherwise both names lead to the private bus.
        if (!system_bus.empty()) {
            env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + system_bus);
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + system_bus);
        }
        return env;
    }

    // Everything is made before fork(): the child only redirects and execs. It dies with us.
    static int spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& output, int pass_fd = -1) {
        // The pointers lead into the strings of `args` and `env`, which live until spawn()
        // returns. execve() wants char* but does not change the text, which is why the const_cast
        // is acceptable.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // Closed on exec in the child, where the copies on 1 and 2 stay open, because dup2() does
        // not pass on the close-on-exec flag.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = ::fork();
        // If execve() returns it has failed, and _exit(127) ends the child without running the
        // exit handlers or flushing the buffers it copied from the parent.
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            if (pass_fd >= 0)
                ::dup2(pass_fd, 3); // without FD_CLOEXEC
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (out >= 0)
            ::close(out);
        // The child's pid, or -1 when fork() failed; callers take anything not above 0 as not
        // running.
        return pid;
    }

    int run_and_wait(const std::vector<std::string>& args) {
        const int pid = spawn(args, child_environment(""), "/dev/null");
        if (pid < 0)
            return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has no exit code and gives -1, which missing() treats as a
        // failed import like any other non-zero result.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string start_daemon_locked() {
        // A writable array, because mkdtemp() replaces the six X's in place. The folder holds the
        // socket, the configuration and the logs.
        char templ[] = "/tmp/ombi-bluez-mock-XXXXXX";
        if (!::mkdtemp(templ))
            return "cannot make a temporary folder";
        dir_ = templ;
        {
            // The inner scope closes the stream, so the configuration is complete on disk before
            // the daemon reads it.
            std::ofstream conf(dir_ + "/bus.conf");
            // The policy must be open: the mock has to own org.bluez, and both the backend and
            // this class have to send to it. With unix:dir the daemon picks the socket's name, so
            // the address is known only once it is printed.
            conf << "<busconfig>\n  <type>system</type>\n  <listen>unix:dir=" << dir_
                 << "</listen>\n  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                    "  </policy>\n</busconfig>\n";
        }
        int fds[2];
        // Both ends close on exec, so the children get only the copy that spawn() places on
        // descriptor 3.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return "no pipe";
        // The write end goes to the daemon as descriptor 3, which is the number given in
        // --print-address.
        daemon_pid_ =
            spawn({daemon_, "--nofork", "--print-address=3", "--config-file=" + dir_ + "/bus.conf"},
                  child_environment(""), dir_ + "/daemon.log", fds[1]);
        ::close(fds[1]);
        // The address is printed once the daemon listens.
        std::string line;
        auto& real = ombi::platform::real_clock();
        const auto deadline = real.deadline_after(std::chrono::seconds(20));
        // The line may arrive in pieces, so it is gathered until its newline. poll() waits at most
        // 100 ms at a time, which lets the deadline be checked when nothing comes.
        while (line.find('\n') == std::string::npos && real.now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            // Zero means that the daemon has gone: this process closed its own write end above, so
            // no writer is left. Without that close, the loop would run on to the deadline.
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (line.find('\n') == std::string::npos) {
            // Also clears the pid and the folder, so a later ready() tries again from nothing.
            stop_all_locked();
            return "dbus-daemon did not start";
        }
        address_ = line.substr(0, line.find('\n'));
        // The address is given to this connection directly, without changing the process's
        // environment. Both settings must come before sd_bus_start(), and set_bus_client makes the
        // connection register with the bus daemon.
        int r = sd_bus_new(&bus_);
        if (r >= 0)
            r = sd_bus_set_address(bus_, address_.c_str());
        if (r >= 0)
            r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0)
            r = sd_bus_start(bus_);
        if (r < 0) {
            stop_all_locked();
            return std::string("cannot reach the private bus: ") + std::strerror(-r);
        }
        return {};
    }

    // Runs inside sd_bus_process(), with `userdata` pointing at the `owned` flag of
    // start_mock_locked().
    static int on_owner(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        // The signal carries the name, its old owner and its new one. An empty new owner means
        // that the name was given up, so only a gain of org.bluez sets the flag.
        if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 &&
            std::strcmp(name, "org.bluez") == 0 && new_owner && *new_owner)
            *static_cast<bool*>(userdata) = true;
        return 0;
    }

    // An error counts as not owned, since `owned` keeps its 0; the caller then goes on waiting for
    // the signal.
    bool has_owner() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply,
                                         "s", "org.bluez");
        if (r >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return owned != 0;
    }

    std::string start_mock_locked() {
        // Listen first, then look: the name cannot come between the two unseen.
        bool owned = false;
        sd_bus_slot* slot = nullptr;
        sd_bus_match_signal(bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", &bluez_mock::on_owner,
                            &owned);
        // --system makes the mock use the system bus, which child_environment() has pointed at the
        // private address.
        mock_pid_ =
            spawn({python, "-m", "dbusmock", "--system", "-t", "bluez5", "-l", dir_ + "/mock.log"},
                  child_environment(address_), dir_ + "/mock.out");
        // Signals that arrive during this blocking call are queued and reach on_owner() only
        // through sd_bus_process() below, so the assignment cannot overwrite a true set by it.
        owned = has_owner();
        auto& real = ombi::platform::real_clock();
        const auto deadline = real.deadline_after(std::chrono::seconds(30));
        // Also ends when the mock dies early, for instance on a Python error, and so does not use
        // up the 30 seconds.
        while (!owned && real.now() < deadline && alive(mock_pid_)) {
            // Handles everything already queued before waiting; a result above 0 means that there
            // may be more.
            while (!owned && sd_bus_process(bus_, nullptr) > 0) {
            }
            // In microseconds: 100 * 1000 is 100 ms, after which the deadline and the child are
            // looked at again.
            if (!owned)
                sd_bus_wait(bus_, 100 * 1000);
        }
        // Must go before the function returns, because the match holds the address of the local
        // `owned`.
        sd_bus_slot_unref(slot);
        if (!owned) {
            std::string output;
            std::ifstream in(dir_ + "/mock.out");
            // With '\0' as the delimiter, getline takes the whole text and not just its first
            // line, so a Python traceback reaches the report in full.
            std::getline(in, output, '\0');
            stop_mock_locked();
            return "the mock Bluetooth daemon did not come up: " + output;
        }
        return {};
    }

    // Our own methods on the mock's root: announce and withdraw an object added by AddObject as
    // the daemon does, through the ObjectManager's signals.
    std::string add_rig_methods_locked() {
        // The arguments are an interface, then a count of 2 and four strings for each method:
        // name, input signature, output signature and Python body. Withdraw sends
        // InterfacesRemoved before RemoveObject, because it reads the interface names from the
        // object it is about to drop.
        return call("/", "org.freedesktop.DBus.Mock", "AddMethods", [](sd_bus_message* m) {
            return sd_bus_message_append(
                m, "sa(ssss)", rig_iface, 2, "Announce", "o", "",
                "objects[args[0]].object_manager_emit_added(args[0])", "Withdraw", "o", "",
                "objects['/'].EmitSignal('org.freedesktop.DBus.ObjectManager', "
                "'InterfacesRemoved', 'oas', [dbus.ObjectPath(args[0]), "
                "list(objects[args[0]].props.keys())]); objects['/'].RemoveObject(args[0])");
        });
    }

    // Waits for the child after the signal, so that none is left as a zombie and org.bluez is free
    // for the next mock.
    void stop_mock_locked() {
        if (mock_pid_ > 0) {
            ::kill(mock_pid_, SIGTERM);
            ::waitpid(mock_pid_, nullptr, 0);
        }
        mock_pid_ = -1;
    }

    // Goes in the reverse order of the start: mock, connection, daemon, folder. Each part is
    // checked first, so this can follow a start that failed halfway and can be called twice.
    void stop_all_locked() {
        stop_mock_locked();
        if (bus_) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
        if (daemon_pid_ > 0) {
            ::kill(daemon_pid_, SIGTERM);
            ::waitpid(daemon_pid_, nullptr, 0);
        }
        daemon_pid_ = -1;
        if (!dir_.empty()) {
            std::error_code ignored;
            // The overload with an error code does not throw, which matters because the destructor
            // comes through here.
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    // Held by missing(), ready() and stop_mock(); the methods ending in _locked expect their
    // caller to have it.
    std::mutex mutex_;
    bool missing_checked_ = false;
    std::string missing_;
    // Full path found by missing(), empty when there is none.
    std::string daemon_;
    // Empty when no folder has been made, which is how stop_all_locked() knows that there is
    // nothing to delete.
    std::string dir_;
    std::string address_;
    int daemon_pid_ = -1;
    int mock_pid_ = -1;
    // This class's own connection to the private bus; a backend under test opens a separate one.
    sd_bus* bus_ = nullptr;
};

// Appends a{sv} entries one by one.
class dict_writer {
public:
    // Opens the array that done() closes, so each writer needs one done() before anything else is
    // appended to the message.
    explicit dict_writer(sd_bus_message* m) : m_(m) {
        ok(sd_bus_message_open_container(m_, 'a', "{sv}"));
    }
    // `sig` lets the same text go out as another string type, such as "o" for an object path.
    dict_writer& text(const char* key, const std::string& value, const char* sig = "s") {
        ok(sd_bus_message_append(m_, "{sv}", key, sig, value.c_str()));
        return *this;
    }
    dict_writer& flag(const char* key, bool value) {
        // A variadic call passes a bool as an int, which is what sd-bus reads for "b"; the 1 or 0
        // makes that plain.
        ok(sd_bus_message_append(m_, "{sv}", key, "b", value ? 1 : 0));
        return *this;
    }
    dict_writer& u16(const char* key, std::uint16_t value) {
        ok(sd_bus_message_append(m_, "{sv}", key, "q", value));
        return *this;
    }
    dict_writer& i16(const char* key, std::int16_t value) {
        ok(sd_bus_message_append(m_, "{sv}", key, "n", value));
        return *this;
    }
    // An array inside a variant needs its containers opened one by one: open() makes the entry and
    // the variant, and the array goes inside them.
    dict_writer& list(const char* key, const std::vector<std::string>& values) {
        open(key, "as");
        ok(sd_bus_message_open_container(m_, 'a', "s"));
        for (const auto& v : values)
            ok(sd_bus_message_append(m_, "s", v.c_str()));
        ok(sd_bus_message_close_container(m_));
        return close();
    }
    dict_writer& data(const char* key, const pbt::bytes& value) {
        open(key, "ay");
        // Writes the bytes as one block; an empty value gives an empty array, which is a valid
        // "ay".
        ok(sd_bus_message_append_array(m_, 'y', value.data(), value.size()));
        return close();
    }
    // Returns the first error of the whole chain, or 0, so callers need to check only here.
    int done() {
        ok(sd_bus_message_close_container(m_));
        return r_;
    }

private:
    // The order is fixed by the type {sv}: entry, then key, then a variant with the signature of
    // its contents.
    void open(const char* key, const char* sig) {
        ok(sd_bus_message_open_container(m_, 'e', "sv"));
        ok(sd_bus_message_append(m_, "s", key));
        ok(sd_bus_message_open_container(m_, 'v', sig));
    }
    dict_writer& close() {
        // Twice, from the inside out: first the variant, then the entry around it.
        ok(sd_bus_message_close_container(m_));
        ok(sd_bus_message_close_container(m_));
        return *this;
    }
    void ok(int r) {
        // Keeps the first failure; those after it are mostly its consequences and would hide the
        // cause.
        if (r < 0 && r_ >= 0)
            r_ = r;
    }
    sd_bus_message* m_;
    int r_ = 0;
};

class bluez_harness : public harness {
public:
    static constexpr const char* device_iface = "org.bluez.Device1";
    static constexpr const char* characteristic_iface = "org.bluez.GattCharacteristic1";
    static constexpr const char* mock_iface = "org.freedesktop.DBus.Mock";

    // Leaves backend_ null whenever it sets reason_ early, so backend() may be used only when
    // unavailable_reason() is empty.
    explicit bluez_harness(pbt::bluez_options options = {}) : mock_(bluez_mock::instance()) {
        if (!pbt::bluez_available()) {
            reason_ = "the BlueZ backend is not in this build";
            return;
        }
        reason_ = mock_.missing();
        if (!reason_.empty())
            return;
        const std::string why = mock_.ready();
        if (!why.empty()) {
            // A missing program is a reason to skip, but one that is installed and does not start
            // is a failure. reason_ is set as well, which keeps the test body away from a null
            // backend.
            ADD_FAILURE() << why;
            reason_ = why;
            return;
        }
        // Set after the caller's options are taken, so it replaces any start timeout given there.
        options.start_timeout = std::chrono::seconds(20);
        backend_ = make_backend_on(mock_.address(), options);
        if (!backend_ || !backend_->available()) {
            ADD_FAILURE() << "the backend does not see the mock daemon";
            reason_ = "the backend does not see the mock daemon";
        }
    }

    // A backend of its own on the bus at `address` (DBUS_SYSTEM_BUS_ADDRESS is set only while it
    // connects).
    static std::shared_ptr<pbt::backend> make_backend_on(const std::string& address,
                                                         const pbt::bluez_options& options) {
        // The environment belongs to the whole process, so two callers must not swap the variable
        // at once.
        static std::mutex env_mutex;
        std::lock_guard<std::mutex> lock(env_mutex);
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Copied, because setenv() may invalidate the text that getenv() returned. Afterwards
        // `old` serves only to tell a variable that was unset from one that was empty.
        const std::string saved = old ? old : "";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        auto made = pbt::make_bluez_backend(options);
        if (old)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        return made;
    }

    ~bluez_harness() override { backend_.reset(); }

    std::string unavailable_reason() const override { return reason_; }
    pbt::backend& backend() override { return *backend_; }
    // Shared ownership: a test that keeps this pointer keeps the backend alive after the harness
    // is gone.
    std::shared_ptr<pbt::backend> backend_ptr() { return backend_; }
    bluez_mock& mock() { return mock_; }

    std::string add_radio(pbt::address addr, const std::string& name) override {
        // Counts from hci0 in each harness, which works because ready() has emptied the mock
        // before it.
        const std::string hci = "hci" + std::to_string(next_radio_++);
        std::string path;
        expect_ok(mock_.call(
            "/", "org.bluez.Mock", "AddAdapter",
            [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", hci.c_str(), name.c_str());
            },
            [&](sd_bus_message* reply) {
                const char* p = nullptr;
                const int r = sd_bus_message_read(reply, "s", &p);
                // Copied into `path` at once, since p points into the reply, which call() frees.
                if (r >= 0)
                    path = p;
                return r;
            }));
        // The template numbers its radios' addresses; ours is set after, and the rig waits
        // until the backend has taken it.
        update(path, "org.bluez.Adapter1",
               [&](dict_writer& d) { d.text("Address", pbt::address_text(addr)); });
        EXPECT_TRUE(ombi::testing::eventually([&] {
            for (const auto& r : backend_->radios())
                if (r.path == path && r.addr == addr)
                    return true;
            return false;
        }));
        return path;
    }

    // The paths of a device's objects, as the daemon names them.
    static std::string service_of(const std::string& device) { return device + "/service0010"; }
    // Built from the device path alone, so add_database() and remove_device() arrive at the same
    // names without storing them.
    static std::string characteristic_of(const std::string& device) {
        return service_of(device) + "/char0011";
    }
    static std::string cccd_of(const std::string& device) {
        return characteristic_of(device) + "/desc0013";
    }

    // The device as the daemon shows it before its database is resolved; `extra` adds to or
    // overrides its properties.
    std::string add_bare_le_device(const std::string& radio_path, pbt::address addr,
                                   const std::string& name,
                                   const std::function<void(dict_writer&)>& extra = nullptr) {
        std::string text = pbt::address_text(addr);
        std::string path = radio_path + "/dev_" + text;
        // A D-Bus object path cannot contain colons, so dev_00:00:00:00:00:01 becomes
        // dev_00_00_00_00_00_01.
        for (char& c : path)
            if (c == ':')
                c = '_';
        // Connect and Disconnect change the properties through the mock, so the backend sees the
        // usual change signals. Disconnect also withdraws ServicesResolved.
        add_object(
            path, device_iface,
            [&](dict_writer& d) {
                d.text("Address", text)
                    .text("AddressType", "random")
                    .text("Name", name)
                    .text("Alias", name)
                    .flag("Paired", true)
                    .flag("Connected", true)
                    .flag("Trusted", true)
                    .text("Adapter", radio_path, "o")
                    .list("UUIDs", {test_service_uuid})
                    .u16("Appearance", 0x03C2)
                    .i16("RSSI", -60)
                    .flag("ServicesResolved", false);
                // Runs last, so a key that it repeats follows the default, and the later entry
                // wins when the mock builds its dictionary.
                if (extra)
                    extra(d);
            },
            {{"Connect", "", "",
              "self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(True)})"},
             {"Disconnect", "", "",
              "self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(False), "
              "'ServicesResolved': dbus.Boolean(False)})"}});
        // Kept for remove_device(), which has to call the radio and is given only the device.
        radio_of_[path] = radio_path;
        return path;
    }

    // The test service on the device, then ServicesResolved as the daemon says it.
    void add_database(const std::string& device) {
        // Parents are added before their children, and ServicesResolved is set last, so a backend
        // that reacts to it finds the whole database in place.
        add_object(
            service_of(device), "org.bluez.GattService1",
            [&](dict_writer& d) {
                d.text("UUID", test_service_uuid).text("Device", device, "o").flag("Primary", true);
            },
            {});
        const std::string ch = characteristic_of(device);
        // ReadValue answers with the current Value property, which set_value() changes. WriteValue
        // leaves that property alone and appends the bytes and the type to two lists on the
        // object. StartNotify and StopNotify have empty bodies; values come from notify().
        add_object(
            ch, characteristic_iface,
            [&](dict_writer& d) {
                d.text("UUID", test_characteristic_uuid)
                    .text("Service", service_of(device), "o")
                    .list("Flags", {"read", "write", "write-without-response", "notify"})
                    .data("Value", {})
                    .flag("Notifying", false);
            },
            {{"ReadValue", "a{sv}", "ay",
              "ret = dbus.ByteArray(bytes(self.props['org.bluez.GattCharacteristic1']['Value']))"},
             {"WriteValue", "aya{sv}", "",
              "self.rig_writes = getattr(self, 'rig_writes', []) + [bytes(args[0])]; "
              "self.rig_types = getattr(self, 'rig_types', []) + [str(args[1].get('type', ''))]"},
             {"StartNotify", "", "", ""},
             {"StopNotify", "", "", ""}});
        // These read back the two lists. getattr with a default gives an empty list when nothing
        // has been written yet.
        expect_ok(mock_.call(ch, mock_iface, "AddMethods", [](sd_bus_message* m) {
            return sd_bus_message_append(
                m, "sa(ssss)", bluez_mock::rig_iface, 2, "Writes", "", "aay",
                "ret = [dbus.ByteArray(w) for w in getattr(self, 'rig_writes', [])]", "WriteTypes",
                "", "as", "ret = getattr(self, 'rig_types', [])");
        }));
        add_object(
            cccd_of(device), "org.bluez.GattDescriptor1",
            [&](dict_writer& d) {
                d.text("UUID", pbt::cccd_uuid).text("Characteristic", ch, "o").data("Value", {});
            },
            {});
        update(device, device_iface, [](dict_writer& d) { d.flag("ServicesResolved", true); });
    }

    std::string add_le_device(const std::string& radio_path, pbt::address addr,
                              const std::string& name) override {
        const std::string path = add_bare_le_device(radio_path, addr, name);
        add_database(path);
        return path;
    }

    void remove_device(const std::string& device_path) override {
        // Deepest first, so no object is withdrawn after its parent. The results are ignored
        // because a device from add_bare_le_device() has none of these objects.
        for (const std::string& child :
             {cccd_of(device_path), characteristic_of(device_path), service_of(device_path)})
            mock_.call("/", bluez_mock::rig_iface, "Withdraw", [&](sd_bus_message* m) {
                return sd_bus_message_append(m, "o", child.c_str());
            });
        // A path that add_bare_le_device() did not make gives an empty radio path, which sd-bus
        // refuses, so the mistake shows up as a test failure.
        expect_ok(mock_.call(
            radio_of_[device_path], "org.bluez.Adapter1", "RemoveDevice",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", device_path.c_str()); }));
    }

    // BlueZ delivers a notification as a change of the Value property, so this does the same as
    // set_value(); the two names say what a test means by it.
    void notify(const std::string& path, const pbt::bytes& value) override {
        update(path, characteristic_iface, [&](dict_writer& d) { d.data("Value", value); });
    }
    void set_value(const std::string& path, const pbt::bytes& value) override {
        update(path, characteristic_iface, [&](dict_writer& d) { d.data("Value", value); });
    }

    std::vector<pbt::bytes> writes(const std::string& path) override {
        std::vector<pbt::bytes> list;
        expect_ok(
            mock_.call(path, bluez_mock::rig_iface, "Writes", nullptr, [&](sd_bus_message* reply) {
                // Enters the outer array. Each read then gives 1 for an element, 0 at the end or a
                // negative error, so the loop leaves r at 0 when all went well.
                int r = sd_bus_message_enter_container(reply, 'a', "ay");
                const void* data = nullptr;
                std::size_t size = 0;
                while (r >= 0 && (r = sd_bus_message_read_array(reply, 'y', &data, &size)) > 0) {
                    const auto* p = static_cast<const std::uint8_t*>(data);
                    // Copies the bytes, because `data` points into the reply.
                    list.emplace_back(p, p + size);
                }
                return r;
            }));
        return list;
    }

    // The "type" option of each write, in order.
    std::vector<std::string> write_types(const std::string& path) {
        // Lines up with writes(), as one WriteValue call appends to both lists. A write without
        // the option gives an empty string.
        std::vector<std::string> list;
        expect_ok(mock_.call(path, bluez_mock::rig_iface, "WriteTypes", nullptr,
                             [&](sd_bus_message* reply) {
                                 int r = sd_bus_message_enter_container(reply, 'a', "s");
                                 const char* text = nullptr;
                                 while (r >= 0 && (r = sd_bus_message_read(reply, "s", &text)) > 0)
                                     list.emplace_back(text);
                                 return r;
                             }));
        return list;
    }

    // How often a method of an object was called.
    int calls(const std::string& path, const char* method) {
        int count = 0;
        expect_ok(mock_.call(
            path, mock_iface, "GetMethodCalls",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", method); },
            [&](sd_bus_message* reply) {
                int r = sd_bus_message_enter_container(reply, 'a', "(tav)");
                // Only the number of entries matters, so each is skipped whole and its arguments
                // are not read.
                while (r >= 0 && (r = sd_bus_message_skip(reply, "(tav)")) > 0)
                    ++count;
                return r;
            }));
        return count;
    }

    // An object of our own, announced as the daemon announces one.
    void add_object(const std::string& path, const char* iface,
                    const std::function<void(dict_writer&)>& props,
                    const std::vector<std::array<std::string, 4>>& methods) {
        // The message is path, interface, a{sv} of properties and a(ssss) of methods, and must be
        // filled in that order. Each step stops at the first error, which call() then reports.
        expect_ok(mock_.call("/", mock_iface, "AddObject", [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "ss", path.c_str(), iface);
            if (r < 0)
                return r;
            dict_writer d(m);
            props(d);
            r = d.done();
            if (r < 0)
                return r;
            // Opened even when `methods` is empty, since the signature requires the array to be
            // there.
            r = sd_bus_message_open_container(m, 'a', "(ssss)");
            for (const auto& method : methods)
                if (r >= 0)
                    r = sd_bus_message_append(m, "(ssss)", method[0].c_str(), method[1].c_str(),
                                              method[2].c_str(), method[3].c_str());
            if (r >= 0)
                r = sd_bus_message_close_container(m);
            return r;
        }));
        // A second call, after AddObject, because Announce looks the path up among the objects
        // that the mock already has.
        expect_ok(mock_.call("/", bluez_mock::rig_iface, "Announce", [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "o", path.c_str());
        }));
    }

    // Changes properties of an object, with the PropertiesChanged signal.
    void update(const std::string& path, const char* iface,
                const std::function<void(dict_writer&)>& props) {
        expect_ok(mock_.call(path, mock_iface, "UpdateProperties", [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "s", iface);
            if (r < 0)
                return r;
            dict_writer d(m);
            props(d);
            // Closes the dictionary and passes on the first error met while `props` filled it.
            return d.done();
        }));
    }

private:
    // Not fatal, so a helper still returns its value, and the comparison with "" puts the mock's
    // own message into the report.
    static void expect_ok(const std::string& why) { EXPECT_EQ(why, "") << "the mock refused"; }

    bluez_mock& mock_;
    // Set only in the constructor; empty means that the backend is there to use.
    std::string reason_;
    std::shared_ptr<pbt::backend> backend_;
    int next_radio_ = 0;
    std::map<std::string, std::string> radio_of_;
};

// Inline because it is defined in a header that several sources may include.
inline std::unique_ptr<harness> make_bluez_harness() {
    return std::make_unique<bluez_harness>();
}

} // namespace ombi::testing::bt

#else

namespace ombi::testing::bt {

// A build without sd-bus has no BlueZ backend; its rig says so and the suite skips it.
class bluez_harness : public harness {
public:
    std::string unavailable_reason() const override {
        return "the BlueZ backend is not in this build (no libsystemd)";
    }
    // Reached only if a test goes on in spite of the reason above; there is no backend to refer
    // to.
    pbt::backend& backend() override { std::abort(); }
    std::string add_radio(pbt::address, const std::string&) override { return {}; }
    std::string add_le_device(const std::string&, pbt::address, const std::string&) override {
        return {};
    }
    void remove_device(const std::string&) override {}
    void notify(const std::string&, const pbt::bytes&) override {}
    void set_value(const std::string&, const pbt::bytes&) override {}
    std::vector<pbt::bytes> writes(const std::string&) override { return {}; }
};

// Has the same name and type as in the build with sd-bus, so the test suite can list this rig
// without a condition of its own.
inline std::unique_ptr<harness> make_bluez_harness() {
    return std::make_unique<bluez_harness>();
}

} // namespace ombi::testing::bt

#endif
