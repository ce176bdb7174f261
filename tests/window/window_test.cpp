/*
 * Drives real windows on the X display and checks them from three sides: what the page reports
 * through the bridge, what the window's methods return and what a screenshot shows. In most tests
 * run_scenario keeps the loop on the test's thread, and the steps wait for an event, a report or a
 * pixel before going on, since page loading and painting happen in their own time. The storage
 * test instead starts this executable again for each loop, so that only the storage folder links
 * the two runs.
 */
#include "platform/window/window_error.hpp"
#include "platform/window/window_system.hpp"
#include "support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace corvane::platform::test_support {
namespace {

// Without a margin and at full height the body covers the whole window, so a pixel at its centre
// shows the page's background.
std::string page(const std::string& body_style, const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head>"
         "<body style=\"margin:0;height:100vh;" +
         body_style + "\"><script>" + script + "</script></body></html>";
}

// The page calls the table's functions and sends back all its findings in one report, which is
// checked once it has arrived. The bridge's own records are read after the loop has ended.
TEST(Window, BridgeCallsRunOnWorkersAndResolveWithTheirJson) {
  std::atomic<int> meeting{0};
  // Declared before the bridge because "where" captures it by reference; it is filled by
  // create_window before the loop runs any page.
  std::shared_ptr<Window> window;
  auto shared_bridge = std::make_shared<TableBridge>(std::map<std::string, TableBridge::Function>{
      {"add",
       [](const nlohmann::json& args) {
         return nlohmann::json{{"sum", args[0].get<double>() + args[1].get<double>()},
                               {"echo", args}};
       }},
      {"fail",
       [](const nlohmann::json& args) -> nlohmann::json {
         throw std::runtime_error("refusé : " + args[0].get<std::string>());
       }},
      // Answers only once two calls are in progress at the same time.
      {"meet",
       [&](const nlohmann::json& args) {
         // Each call counts itself and then waits for the other. If calls ran one after another,
         // the first would wait until the deadline and answer -1; side by side they answer 10 and
         // 20.
         ++meeting;
         const bool met = wait_until([&] { return meeting.load() >= 2; });
         return nlohmann::json(met ? args[0].get<int>() * 10 : -1);
       }},
      // A window operation made from a bridge call.
      {"where", [&](const nlohmann::json&) { return nlohmann::json(window->current_url()); }},
      {"_hidden", [](const nlohmann::json&) { return nlohmann::json("reached"); }},
  });
  TableBridge& bridge = *shared_bridge;
  // The api object offers no "_hidden", so the script also posts that name straight to the message
  // handler, to show that the refusal does not depend on what the page can see. Failures are
  // caught and reported as text, or the final report would never be sent.
  const std::string script = R"JS(
    (async () => {
      const api = window.corvane.api;
      const sum = await api.add(2, 3.5, "x", {k: [1, null]});
      let failure = null;
      try { await api.fail("non"); } catch (e) { failure = e.message; }
      let direct = null;
      try {
        await window.webkit.messageHandlers.corvane.postMessage(JSON.stringify(["_hidden", []]));
      } catch (e) { direct = String(e.message || e); }
      const both = await Promise.all([api.meet(1), api.meet(2)]);
      const where = await api.where();
      api.report({sum, failure, direct, both, where, names: Object.keys(api).sort()});
    })();)JS";
  PageServer server({{"/bridge.html", page("", script)}});
  TempFolder storage;
  WindowSystem system;
  window = system.create_window(
      {"bridge", server.url("/bridge.html"), shared_bridge, 400, 300, 0, 0, "#202020"});

  // run_scenario runs the loop on the calling thread, so this is the thread that no bridge call
  // may use.
  std::thread::id loop_thread = std::this_thread::get_id();
  run_scenario(system, storage.path(), [&] {
    const auto report = bridge.wait_report();
    ASSERT_TRUE(report) << "the page never reported";
    // 2 + 3.5 gives 5.5, and the echo shows that all the arguments arrive as one array, with
    // nesting and null kept.
    EXPECT_EQ((*report)["sum"],
              (nlohmann::json{{"sum", 5.5}, {"echo", {2, 3.5, "x", {{"k", {1, nullptr}}}}}}));
    EXPECT_EQ((*report)["failure"], "refusé : non");
    EXPECT_EQ((*report)["direct"], "unknown function: _hidden");
    EXPECT_EQ((*report)["both"], (nlohmann::json{10, 20}));
    EXPECT_EQ((*report)["where"], server.url("/bridge.html"));
    // The names are sorted in the page, and "_hidden" is not among them although the table
    // contains it.
    EXPECT_EQ((*report)["names"], (nlohmann::json{"add", "fail", "meet", "report", "where"}));
  });
  // The refusal has to come before TableBridge::call, which records every name it is given.
  for (const auto& name : bridge.called()) EXPECT_NE(name, "_hidden");
  for (const auto& id : bridge.call_threads()) EXPECT_NE(id, loop_thread);
}

TEST(Window, ScriptsLoadsResizeAndScreenshot) {
  const std::string report_colour =
      "window.corvane.api.report(getComputedStyle(document.body).backgroundColor);";
  PageServer server({{"/red.html", page("background:rgb(200,30,30);color:#fff;font:40px sans-serif",
                                        "document.write('<h1>Corvane</h1>');")},
                     {"/second.html", page("background:rgb(30,30,200)", "")}});
  TempFolder storage;
  auto shared_bridge = std::make_shared<TableBridge>();
  TableBridge& bridge = *shared_bridge;
  WindowSystem system;
  auto window = system.create_window(
      {"Corvane", server.url("/red.html"), shared_bridge, 640, 480, 340, 300, "#121212"});
  // Counters rather than flags: the second page is recognised by a total of 2, and "closed" must
  // fire exactly once.
  std::atomic<int> loaded{0};
  std::atomic<int> closed{0};
  window->on_loaded([&] { ++loaded; });
  window->on_closed([&] { ++closed; });
  EXPECT_THROW(window->width(), WindowError);  // no loop yet

  const auto shot = storage.path() / "screen.png";
  run_scenario(system, storage.path(), [&] {
    ASSERT_TRUE(wait_until([&] { return loaded.load() >= 1; })) << "no \"loaded\" event";
    EXPECT_EQ(window->current_url(), server.url("/red.html"));

    // The style is set and read back in the same script, so the report already has the new colour.
    // That proves the script ran; the pixel check below proves that the result was painted.
    window->run_script("document.body.style.background = 'rgb(30, 160, 60)';" + report_colour);
    const auto colour = bridge.wait_report();
    ASSERT_TRUE(colour);
    EXPECT_EQ(*colour, "rgb(30, 160, 60)");
    // No window manager: the window sits at the display's top left corner.
    std::string pixel;
    // (320, 240) is the centre of the 640 by 480 window. The poll takes a new screenshot each time
    // and keeps the last colour for the failure message.
    EXPECT_TRUE(wait_until([&] { return (pixel = screen_pixel(shot, 320, 240)) == "30,160,60"; }))
        << "the screen shows " << pixel << " at the window's centre";

    window->load_url(server.url("/second.html"));
    ASSERT_TRUE(wait_until([&] { return loaded.load() >= 2; }));
    EXPECT_EQ(window->current_url(), server.url("/second.html"));
    window->run_script(report_colour);
    // The first report is still stored, so this page's report is number 2.
    const auto second = bridge.wait_report(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "rgb(30, 30, 200)");

    window->resize(500, 400);
    // Polled because the new size need not be in effect when resize() returns.
    EXPECT_TRUE(wait_until([&] { return window->width() == 500 && window->height() == 400; }))
        << window->width() << "x" << window->height();
    window->restore();
    window->show();
    window->set_on_top(true);
    window->set_on_top(false);
    // A width of 0 is refused although the window is open.
    EXPECT_THROW(window->resize(0, 10), WindowError);

    EXPECT_EQ(closed.load(), 0);
    window->destroy();
    EXPECT_EQ(closed.load(), 1);  // fired before destroy() returned
    EXPECT_TRUE(window->closed());
  });
  // Still 1 after run_scenario has looked for open windows to destroy.
  EXPECT_EQ(closed.load(), 1);
  EXPECT_TRUE(system.windows().empty());
  if (!std::getenv("CORVANE_KEEP_SCREENSHOT")) return;
  // Copied out here because `storage` deletes the screenshot when the test ends.
  std::filesystem::copy_file(shot, "/tmp/corvane-window-screen.png",
                             std::filesystem::copy_options::overwrite_existing);
}

// Closes one of two windows and checks that it refuses work, opens a third while the loop runs,
// then closes the main one and expects the loop to end with no window left.
TEST(Window, ClosedWindowsRefuseOperationsAndTheLastOneEndsTheLoop) {
  PageServer server({{"/a.html", page("background:#333", "")}});
  TempFolder storage;
  WindowSystem system;
  auto main_window =
      system.create_window({"main", server.url("/a.html"), nullptr, 400, 300, 0, 0, "#000000"});
  auto other =
      system.create_window({"other", server.url("/a.html"), nullptr, 300, 200, 0, 0, "#000000"});
  std::atomic<int> other_closed{0};
  other->on_closed([&] { ++other_closed; });
  std::shared_ptr<Window> late;
  // As start-up does: closing the main window closes all the others.
  main_window->on_closed([&] {
    for (const auto& window : system.windows()) window->destroy();
  });

  run_scenario(system, storage.path(), [&] {
    EXPECT_EQ(system.windows().size(), 2u);
    other->destroy();
    EXPECT_EQ(other_closed.load(), 1);
    // By the time destroy() returns, the window has left the system's list as well.
    EXPECT_EQ(system.windows(), std::vector<std::shared_ptr<Window>>{main_window});

    // The arguments are ones an open window would accept, so the closed state is the only reason
    // to throw. The name beside each operation tells a failure apart.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"run_script", [&] { other->run_script("1"); }},
        {"load_url", [&] { other->load_url(server.url("/a.html")); }},
        {"current_url", [&] { other->current_url(); }},
        {"show", [&] { other->show(); }},
        {"restore", [&] { other->restore(); }},
        {"set_on_top", [&] { other->set_on_top(true); }},
        {"toggle_fullscreen", [&] { other->toggle_fullscreen(); }},
        {"width", [&] { other->width(); }},
        {"height", [&] { other->height(); }},
        {"resize", [&] { other->resize(100, 100); }},
        {"folder_dialog", [&] { other->folder_dialog(); }},
        {"open_dialog", [&] { other->open_dialog(true, {"Playlist M3U (*.m3u8;*.m3u)"}); }},
        {"save_dialog", [&] { other->save_dialog("a.m3u8", "Playlist M3U (*.m3u8)"); }},
    };
    for (const auto& [name, operation] : operations) {
      EXPECT_THROW(operation(), WindowError) << name;
    }
    // destroy() is the exception among the operations: repeating it is allowed and does not fire
    // "closed" again.
    EXPECT_NO_THROW(other->destroy());
    EXPECT_EQ(other_closed.load(), 1);
    // The main window is open, so this error comes from the label without patterns, and it is
    // thrown instead of showing a dialog.
    EXPECT_THROW(main_window->open_dialog(false, {"no patterns"}), WindowError);

    // Made while the loop runs: shown at once.
    late = system.create_window({"late", server.url("/a.html"), nullptr, 200, 200, 0, 0, "#fff"});
    std::atomic<bool> late_loaded{false};
    late->on_loaded([&] { late_loaded = true; });
    EXPECT_TRUE(wait_until([&] { return late_loaded.load(); }));
    EXPECT_EQ(system.windows().size(), 2u);

    // Its closed handler destroys `late` too, which leaves no window and lets run() return.
    main_window->destroy();
  });
  EXPECT_TRUE(late->closed());
  EXPECT_TRUE(system.windows().empty());
  EXPECT_THROW(main_window->width(), WindowError);
  EXPECT_THROW(late->run_script("1"), WindowError);
}

TEST(Window, ClosingTheWindowEndsItsDialogWithNoAnswer) {
  PageServer server({{"/a.html", page("background:#445566", "")}});
  TempFolder storage;
  WindowSystem system;
  auto window =
      system.create_window({"dialog", server.url("/a.html"), nullptr, 640, 480, 0, 0, "#000"});
  std::atomic<bool> loaded{false};
  window->on_loaded([&] { loaded = true; });
  const auto before = storage.path() / "before.png";
  const auto during = storage.path() / "during.png";

  run_scenario(system, storage.path(), [&] {
    ASSERT_TRUE(wait_until([&] { return loaded.load(); }));
    // #445566 is 68,85,102 in decimal. Each poll overwrites before.png, so the file that remains
    // shows the painted page, a sound reference for the comparison below.
    ASSERT_TRUE(wait_until([&] { return screen_pixel(before, 320, 240) == "68,85,102"; }));
    std::atomic<bool> answered{false};
    // Starts non-empty so that the empty result at the end can only come from open_dialog.
    std::vector<std::filesystem::path> answer{"unset"};
    // open_dialog blocks until the dialog ends, so it gets its own thread while the scenario goes
    // on to close the window.
    std::thread asking([&] {
      answer = window->open_dialog(true, {"Playlist M3U (*.m3u8;*.m3u)", "Tous (*.*)"});
      answered = true;
    });
    // The dialog is up once the screen changes.
    EXPECT_TRUE(wait_until([&] {
      // The threshold ignores small changes on the screen, and a comparison that fails gives -1,
      // which also keeps the poll going.
      return screenshot(during) && pixels_differing(before, during) > 1000;
    })) << "no dialog on the screen";
    EXPECT_FALSE(answered.load());
    EXPECT_THROW(window->folder_dialog(), WindowError);  // one dialog at a time
    window->destroy();
    // `answer` is a plain vector written by the other thread, so it may be read only after the
    // join.
    asking.join();
    EXPECT_TRUE(answered.load());
    EXPECT_TRUE(answer.empty());
  });
}

// Runs this executable as a child that shows `url` once; returns the page's report.
nlohmann::json run_child_window(const std::string& url, const std::filesystem::path& storage) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  // After the fork the child only rearranges descriptors and replaces itself with this same
  // executable, with its output going into the pipe. If execl fails, _exit leaves with status 127
  // without running the parent's exit handlers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/proc/self/exe", "test_window", "--window-child", url.c_str(), storage.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  // Reads until the child's end of the pipe is closed. The parent has closed its own copy of the
  // write end above; otherwise the end of file would never come.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  // The child is waited for only after its output has been read, since a child blocked on a full
  // pipe would never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  const auto start = output.find("REPORT ");
  // Becomes JSON null, so the caller's comparison fails instead of the parser throwing.
  if (start == std::string::npos) return nullptr;
  // The JSON starts 7 characters on, after "REPORT ", and ends at the line break; other output
  // around it is skipped.
  return nlohmann::json::parse(output.substr(start + 7, output.find('\n', start) - start - 7));
}

TEST(Window, StorageAndCookiesSurviveTheNextRun) {
  // Reads the old values before writing the new ones, so each run reports what the previous one
  // left. max-age makes the cookie persistent; a session cookie would end with the first process.
  const std::string script = R"JS(
    const before = localStorage.getItem("kept");
    const cookie = document.cookie;
    localStorage.setItem("kept", "yes");
    document.cookie = "visit=1; max-age=3600; path=/";
    window.corvane.api.report({before, cookie});)JS";
  // One server for both runs: web storage belongs to an origin, port included.
  PageServer server({{"/storage.html", page("", script)}});
  TempFolder storage;
  const auto folder = storage.path() / "webview";

  // The first run finds an empty store: getItem gives null and the cookie text is empty. The
  // second run is a new process on the same folder, so what it finds must have been written to
  // disk.
  EXPECT_EQ(run_child_window(server.url("/storage.html"), folder),
            (nlohmann::json{{"before", nullptr}, {"cookie", ""}}));
  EXPECT_EQ(run_child_window(server.url("/storage.html"), folder),
            (nlohmann::json{{"before", "yes"}, {"cookie", "visit=1"}}));
}

}  // namespace
}  // namespace corvane::platform::test_support
