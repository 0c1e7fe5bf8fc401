/*
 * Tests the script-runner commands through a TestApp that records dialogs and emitted events.
 * code_run starts a script under the given interpreter, writes a script_run row and a log under
 * the data folder, streams output as code:run-output events and ends with one code:run-status
 * event. A run finishes on another thread, so the helpers poll the recorded events and give up
 * after 3000 rounds of 10 ms. Further tests cover stopping, start failures, listing, folder trees,
 * file reads and writes, log modes, start-up recovery of interrupted runs, interpreter detection,
 * and the UTF-8 and spooling helpers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "nembrel_lib/application.h"
#include "nembrel_lib/commands/code_runner/live_output.h"
#include "nembrel_lib/commands/code_runner/output_spool.h"
#include "nembrel_lib/commands/code_runner/run_texts.h"
#include "nembrel_lib/commands/code_runner/script_run.h"
#include "nembrel_lib/platform/child_process.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"
#include "support/test_support.h"

namespace nembrel::commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Only for literals known to parse; the Result is unwrapped without checking for an error.
json::value parse(std::string_view text) { return parse_json(text).value(); }

// A missing file reads as an empty string, which the /proc polling in the stop test relies on.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first. `executable` adds owner read, write and execute to whatever
// mode the file got.
void write_file(const fs::path& path, std::string_view content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

class CodeRunnerTest : public ::testing::Test {
 protected:
  // Seeds project p1 and experiment e1; run() links runs to e1 unless told otherwise.
  CodeRunnerTest() {
    (void)db::execute(app.connection(),
                      "INSERT INTO project (id, name, created_at, updated_at) "
                      "VALUES ('p1', 'P', 't', 't')");
    (void)db::execute(app.connection(),
                      "INSERT INTO experiment (id, project_id, title, created_at, updated_at) "
                      "VALUES ('e1', 'p1', 'E', 't', 't')");
  }

  // Passing nullopt leaves experimentId out, so the run is stored with a null experiment.
  Result<json::value> run(const fs::path& script, std::string_view interpreter,
                          std::optional<std::string> experiment = "e1") {
    // code_run takes its fields nested under "input", while code_stop_run and code_list_runs take
    // theirs at the top level.
    json::object in{{"filePath", script.string()}, {"interpreterPath", interpreter}};
    if (experiment) in["experimentId"] = *experiment;
    return app.call("code_run", json::object{{"input", in}});
  }

  // Waits for the run's event; the watcher touches nothing of ours once it has emitted.
  std::string wait_for_status(const std::string& run_id) {
    // 3000 rounds of 10 ms give about 30 seconds before the wait gives up.
    for (int i = 0; i < 3000; ++i) {
      for (auto& [name, payload] : app.host().events()) {
        if (name == "code:run-status" && payload.at("runId").as_string() == run_id) {
          // A short pause after the status event, before the caller reads the row and the log.
          std::this_thread::sleep_for(20ms);
          return std::string(payload.at("status").as_string());
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    // Records a failure and returns "", so the caller's status comparison fails too instead of
    // waiting forever.
    ADD_FAILURE() << "no code:run-status for " << run_id;
    return "";
  }

  // The run's live output so far, in event order.
  std::string live_text(const std::string& run_id) {
    std::string text;
    // Scans every recorded event each time, so the joined text is the output in emitted order.
    for (auto& [name, payload] : app.host().events()) {
      if (name == "code:run-output" && payload.at("runId").as_string() == run_id) {
        text += payload.at("text").as_string();
      }
    }
    return text;
  }

  // Waits until the run's live output holds `needle`.
  bool wait_for_live(const std::string& run_id, std::string_view needle) {
    // Same 30-second budget as wait_for_status; the caller reports the text collected so far on
    // failure.
    for (int i = 0; i < 3000; ++i) {
      if (live_text(run_id).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // query_one gives an optional row; the second value() expects the run's row to exist.
  json::object run_row(const std::string& run_id) {
    return db::query_one(app.connection(), "SELECT * FROM script_run WHERE id = ?1", {run_id})
        .value()
        .value();
  }

  testing::TestApp app;
  testing::TempDir dir;
};

// Each real interpreter run must write the exact log layout, store its row and end with a matching
// status.
TEST_F(CodeRunnerTest, RealScriptsLogBothStreamsAndEndWithTheirStatus) {
  struct Case {
    std::string file;
    std::string interpreter;
    std::string script;
    std::string output;  // what the log holds between header and end line
    std::string status;
    std::string exit = "# esito: codice di uscita 0\n";
  };
  // In the first case the working directory is the script's own folder 'scripts'. The log holds
  // stdout before stderr, although 'città' was printed between the two stdout lines.
  const Case cases[] = {
      {"analisi.py", "python3",
       "import os, sys\nprint('cwd', os.path.basename(os.getcwd()))\n"
       "print('città', file=sys.stderr)\nprint('fine')\n",
       "cwd scripts\nfine\ncittà\n", "completato"},
      {"fallisce.sh", "bash", "echo prima; echo errore >&2; exit 3\n", "prima\nerrore\n", "errore",
       "# esito: codice di uscita 3\n"},
      // no extension: runs all the same; the log name keeps the full file name
      {"senza_estensione", "bash", "echo ok\n", "ok\n", "completato"},
      // an interpreter that exists but rejects the script
      {"rotto.py", "python3", "def (:\n", "*", "errore", "# esito: codice di uscita 1\n"},
      // ended by a signal of its own
      {"ucciso.sh", "bash", "echo vado\nkill -KILL $$\n", "vado\n", "errore",
       "# esito: terminato dal segnale 9\n"},
      // invalid UTF-8 on stdout: that stream contributes nothing, stderr still does
      {"binario.sh", "bash", "printf '\\377\\376'; echo testo >&2\n", "testo\n", "completato"},
  };
  for (const auto& c : cases) {
    // Every script sits in dir/scripts, which is why the first case prints 'cwd scripts'.
    auto script = dir.path() / "scripts" / c.file;
    write_file(script, c.script);
    auto reply = run(script, c.interpreter);
    ASSERT_TRUE(reply.ok()) << c.file << ": " << reply.message();
    const std::string run_id(reply->at("runId").as_string());
    const std::string log_path(reply->at("logPath").as_string());
    // Waiting for the status first ensures the row and the log are final when read.
    EXPECT_EQ(wait_for_status(run_id), c.status) << c.file;

    auto row = run_row(run_id);
    EXPECT_EQ(row["status"].as_string(), c.status);
    EXPECT_EQ(row["file_path"].as_string(), script.string());
    EXPECT_EQ(row["interpreter"].as_string(), c.interpreter);
    EXPECT_EQ(row["experiment_id"].as_string(), "e1");
    EXPECT_EQ(row["log_path"].as_string(), log_path);
    const std::string started(row["started_at"].as_string());
    const std::string finished(row["finished_at"].as_string());

    fs::path log(log_path);
    // Logs go in data/nembrel-logs under the app's data folder.
    EXPECT_EQ(log.parent_path(), app.data_dir() / "data" / "nembrel-logs");
    // The stem drops the last extension. For 'senza_estensione', rfind gives npos and substr(0,
    // npos) keeps the whole name.
    std::string stem = c.file.substr(0, c.file.rfind('.'));
    std::string stamp = started;
    // Colons and dots of the start time become '-' in the log name, so '10:20:30.5' would appear
    // as '10-20-30-5'.
    for (char& ch : stamp) ch = (ch == ':' || ch == '.') ? '-' : ch;
    EXPECT_EQ(log.filename().string(), stem + "_" + stamp + ".log");
    // Header: the run line with the script path, the start time, then an empty line.
    std::string header = "# nembrel run — " + script.string() + "\n# avviato: " + started + "\n\n";
    // End: an empty line, the finish time from the row, then the case's outcome line.
    std::string end = "\n# terminato: " + finished + "\n" + c.exit;
    std::string content = slurp(log);
    // For the syntax error only the frame is exact; the interpreter's message must mention
    // SyntaxError.
    if (c.output == "*") {  // the interpreter's own complaint, whatever its words
      EXPECT_TRUE(content.starts_with(header) && content.ends_with(end)) << content;
      EXPECT_NE(content.find("SyntaxError"), std::string::npos);
    } else {
      EXPECT_EQ(content, header + c.output + end) << c.file;
    }
  }
  size_t statuses = 0;
  for (auto& [name, payload] : app.host().events()) statuses += name == "code:run-status";
  // Exactly one status event per run, never more.
  EXPECT_EQ(statuses, std::size(cases));
}

TEST_F(CodeRunnerTest, OutputArrivesLiveBeforeTheScriptEnds) {
  // The script prints, then waits for a file that the test creates only once the printed
  // lines have reached it as events: the run cannot end before its output was seen.
  auto gate = dir.path() / "via";
  auto script = dir.path() / "lento.py";
  write_file(script,
             "import os, sys, time\nfor i in range(3):\n    print('riga', i, flush=True)\n"
             "    time.sleep(0.1)\nprint('è tardi', file=sys.stderr, flush=True)\n"
             "while not os.path.exists(" +
                 std::string("'") + gate.string() +
                 "'):\n"
                 "    time.sleep(0.02)\nprint('fine')\n");
  auto reply = run(script, "python3");
  ASSERT_TRUE(reply.ok()) << reply.message();
  const std::string run_id(reply->at("runId").as_string());
  // Live text interleaves both streams in arrival order, so stderr's line follows 'riga 2'.
  ASSERT_TRUE(wait_for_live(run_id, "riga 2\nè tardi\n")) << live_text(run_id);
  // The row still shows in_corso while the script waits on the gate.
  EXPECT_EQ(run_row(run_id)["status"].as_string(), "in_corso");
  write_file(gate, "");
  EXPECT_EQ(wait_for_status(run_id), "completato");
  // 'fine' is printed only after the gate exists, and it is the last live text.
  EXPECT_EQ(live_text(run_id), "riga 0\nriga 1\nriga 2\nè tardi\nfine\n");
  // The last text comes before the status event.
  auto events = app.host().events();
  EXPECT_EQ(events.back().first, "code:run-status");
  EXPECT_EQ(events[events.size() - 2].first, "code:run-output");
  // The log keeps its own order: all of stdout, then all of stderr.
  std::string log = slurp(std::string(reply->at("logPath").as_string()));
  // The log groups the streams, unlike the events: 'fine' comes before 'è tardi'.
  EXPECT_NE(log.find("\n\nriga 0\nriga 1\nriga 2\nfine\nè tardi\n\n# terminato: "),
            std::string::npos)
      << log;
}

// A stop must end the whole process group, children included, and record the reason in the log's
// outcome line.
TEST_F(CodeRunnerTest, StopEndsEveryProcessOfTheRunAndMarksTheRunErrore) {
  struct Case {
    std::string name;
    std::string script;  // prints "pronto" once ready to be stopped
    std::string exit;
  };
  // Each script writes '<script>.pid' with the pid that must be gone afterwards, then prints
  // 'pronto'.
  const Case cases[] = {
      // a shell waiting on a child of its own: SIGTERM reaches both
      {"dorme.sh", "sleep 600 &\necho $! > \"$0.pid\"\necho pronto\nwait\n",
       "# esito: interrotto dall'utente\n"},
      // a script that ignores SIGTERM gets SIGKILL after the grace period
      {"testardo.sh",
       "trap '' TERM\necho $$ > \"$0.pid\"\necho pronto\nwhile :; do sleep 0.05; done\n",
       "# esito: interrotto dall'utente (terminato forzatamente)\n"},
      // a script that ends on SIGTERM with a code of its own keeps the code beside the stop
      {"educato.sh", "trap 'exit 3' TERM\necho $$ > \"$0.pid\"\necho pronto\nwhile :; do :; done\n",
       "# esito: interrotto dall'utente (codice di uscita 3)\n"},
      // a child that left the session and ignores SIGTERM is reached all the same
      {"fugge.sh",
       "setsid sh -c \"trap '' TERM; exec sleep 600\" &\necho $! > \"$0.pid\"\necho pronto\n"
       "wait\n",
       "# esito: interrotto dall'utente\n"},
  };
  for (const auto& c : cases) {
    auto script = dir.path() / c.name;
    write_file(script, c.script);
    auto reply = run(script, "bash");
    ASSERT_TRUE(reply.ok()) << reply.message();
    const std::string run_id(reply->at("runId").as_string());
    // Waiting for 'pronto' makes the stop arrive only after the traps and children are in place.
    ASSERT_TRUE(wait_for_live(run_id, "pronto\n")) << c.name;
    app.ok("code_stop_run", json::object{{"runId", run_id}});
    EXPECT_EQ(wait_for_status(run_id), "errore") << c.name;

    auto row = run_row(run_id);
    EXPECT_EQ(row["status"].as_string(), "errore");
    const std::string finished(row["finished_at"].as_string());
    std::string log = slurp(std::string(reply->at("logPath").as_string()));
    // The stop's outcome line follows the last output directly.
    EXPECT_TRUE(log.ends_with("pronto\n\n# terminato: " + finished + "\n" + c.exit)) << log;
    // Nothing of the group is left running (a zombie waiting for its reaper is gone too).
    const pid_t pid = std::stoi(slurp(script.string() + ".pid"));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
      // Up to 500 rounds of 10 ms. A vanished /proc entry reads as '', and ') Z ' in stat is the
      // zombie state that follows the command name.
      gone = stat.empty() || stat.find(") Z ") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << c.name;

    // Once finished the run can no longer be stopped.
    auto again = app.call("code_stop_run", json::object{{"runId", run_id}});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), code_runner::texts::kRunNotActive);
  }
  // A run id that never existed gets the same not-active message, here written out literally.
  auto unknown = app.call("code_stop_run", json::object{{"runId", "nessuno"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(), "Esecuzione non in corso");
}

TEST(LiveOutputText, SplitCharactersWaitForTheirEndAndBadBytesBecomeReplacements) {
  // Mixes characters of 1, 2, 3 and 4 bytes, so the cuts land both between characters and inside
  // each length.
  const std::string good = "aè€😀z";
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    std::string carry;
    // The incomplete tail of the first half waits in `carry` and is completed by the second half;
    // afterwards `carry` is empty.
    std::string text = code_runner::take_complete_utf8(carry, good.substr(0, cut));
    text += code_runner::take_complete_utf8(carry, good.substr(cut));
    EXPECT_EQ(text, good) << cut;
    EXPECT_TRUE(carry.empty());
  }
  std::string carry;
  // Each invalid byte becomes one U+FFFD: two bad bytes give two replacements.
  EXPECT_EQ(code_runner::take_complete_utf8(carry, "x\xff\xc0y"), "x\uFFFD\uFFFDy");
  // A sequence cut short gives no text yet and stays whole in `carry`.
  EXPECT_EQ(code_runner::take_complete_utf8(carry, "\xe2\x82"), "");
  EXPECT_EQ(carry, "\xe2\x82");

  // keep_tail never starts inside a character and says how much it dropped.
  EXPECT_EQ(code_runner::keep_tail("abc", 3), "abc");
  // keep_tail keeps at most n bytes from the end, starting at a character boundary. For 'abcè'
  // with 2 the last two bytes are exactly 'è', so 3 bytes are dropped.
  EXPECT_EQ(code_runner::keep_tail("abcè", 2), code_runner::texts::live_output_omitted(3) + "è");
  // For 'abcèd' with 2 the last two bytes start inside 'è', so only 'd' is kept and 5 of the 6
  // bytes are reported dropped.
  EXPECT_EQ(code_runner::keep_tail("abcèd", 2), code_runner::texts::live_output_omitted(5) + "d");
}

// One MiB goes to stderr before stdout is closed; the run must still complete with both texts in
// the log.
TEST_F(CodeRunnerTest, LoudStderrBeforeStdoutClosesStillFinishesWithBothTexts) {
  auto script = dir.path() / "rumoroso.py";
  write_file(script,
             "import sys\nsys.stderr.write('e' * (1 << 20))\nsys.stderr.flush()\n"
             "print('fatto')\nsys.stdout.close()\n");
  auto reply = run(script, "python3");
  ASSERT_TRUE(reply.ok()) << reply.message();
  EXPECT_EQ(wait_for_status(std::string(reply->at("runId").as_string())), "completato");
  std::string log = slurp(std::string(reply->at("logPath").as_string()));
  auto body = log.find("\n\nfatto\n");
  ASSERT_NE(body, std::string::npos);
  // body + 8 skips the 8 bytes of '\n\nfatto\n' to the start of stderr's text in the log.
  EXPECT_EQ(log.substr(body + 8, 1 << 20), std::string(1 << 20, 'e'));
  // The 1 MiB of 'e' is followed by the end line's opening, which is exactly 14 bytes.
  EXPECT_EQ(log.substr(body + 8 + (1 << 20), 14), "\n# terminato: ");
}

TEST_F(CodeRunnerTest, InterpreterPathsAreNeverReadByAShell) {
  // A copy of bash under a name full of shell syntax still runs, and the syntax does nothing.
  auto odd = dir.path() / "my interp; touch pwned $(touch pwned2) `x`" / "ba sh";
  fs::create_directories(odd.parent_path());
  // A copy of bash under the odd path, so the run works only if the path reaches the process start
  // unchanged.
  fs::copy_file(platform::find_program("bash").value(), odd);
  auto script = dir.path() / "a b; $(touch pwned3).sh";
  // The script echoes $0, which bash sets to the script path as it was passed.
  write_file(script, "echo \"$0\"\n");
  auto reply = run(script, odd.string(), std::nullopt);
  ASSERT_TRUE(reply.ok()) << reply.message();
  EXPECT_EQ(wait_for_status(std::string(reply->at("runId").as_string())), "completato");
  std::string log = slurp(std::string(reply->at("logPath").as_string()));
  // The log holds the exact odd path on its own line, so the path arrived as one argument.
  EXPECT_NE(log.find("\n\n" + script.string() + "\n"), std::string::npos) << log;
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    // None of the marker files exists, either in the temp folder or in the working directory.
    EXPECT_FALSE(fs::exists(dir.path() / name));
    EXPECT_FALSE(fs::exists(fs::current_path() / name));
  }
  // With experimentId left out, the row's experiment is null.
  EXPECT_TRUE(run_row(std::string(reply->at("runId").as_string()))["experiment_id"].is_null());
}

TEST_F(CodeRunnerTest, StartFailuresMarkTheRowAndEmitNothing) {
  auto script = dir.path() / "x.py";
  write_file(script, "print(1)\n");
  // The interpreter path does not exist, so starting fails and the system text gets a prefix.
  auto missing = run(script, (dir.path() / "no such python").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Errore di avvio: No such file or directory");
  // The row is still written and closed as errore with a finish time.
  auto runs = app.ok("code_list_runs", json::object{}).as_array();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].at("status").as_string(), "errore");
  EXPECT_TRUE(runs[0].at("finished_at").is_string());
  // The log keeps only its header, with no output and no end lines.
  EXPECT_EQ(slurp(std::string(runs[0].at("log_path").as_string())),
            "# nembrel run — " + script.string() +
                "\n# avviato: " + std::string(runs[0].at("started_at").as_string()) + "\n\n");

  // A log folder that cannot be created fails the command before any row is written.
  auto logs = app.data_dir() / "data" / "nembrel-logs";
  fs::remove_all(logs);
  // A regular file where the logs folder should be makes the folder impossible to create.
  write_file(logs, "a file where the folder should be");
  auto no_folder = run(script, "python3");
  ASSERT_FALSE(no_folder.ok());
  // Still one row: this failure comes before any insert.
  EXPECT_EQ(app.ok("code_list_runs", json::object{}).as_array().size(), 1u);
  // A brief pause gives a stray event time to arrive before checking that none did.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(app.host().events().empty());
}

TEST_F(CodeRunnerTest, UncreatableLogMarksTheRunErrorWithFinishTime) {
  // The log folder exists but no file can be created in it, not even by root.
  auto logs = app.data_dir() / "data" / "nembrel-logs";
  fs::create_directories(logs.parent_path());
  // The link target exists as a folder, but creating a file inside it fails, as the test's own
  // comment says.
  fs::create_directory_symlink("/proc/self", logs);
  auto script = dir.path() / "x.sh";
  write_file(script, "echo hi\n");
  auto reply = run(script, "bash");
  ASSERT_FALSE(reply.ok());
  EXPECT_FALSE(reply.message().empty());
  // Unlike the missing-folder case, the row is written first and then closed as errore.
  auto runs = app.ok("code_list_runs", json::object{}).as_array();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].at("status").as_string(), "errore");
  EXPECT_TRUE(runs[0].at("finished_at").is_string());
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(app.host().events().empty());
}

TEST_F(CodeRunnerTest, ListRunsNewestFirstFilteredByExperimentAtMostFifty) {
  auto& conn = app.connection();
  // 55 runs whose start times are seconds 00 to 54; odd i belong to e1, and even i have no
  // experiment.
  for (int i = 0; i < 55; ++i) {
    char started[40];
    std::snprintf(started, sizeof started, "2025-01-01T00:00:%02d+00:00", i);
    (void)db::execute(
        conn,
        "INSERT INTO script_run (id, experiment_id, file_path, interpreter, "
        "log_path, status, started_at) VALUES (?1, ?2, 'f', 'i', 'l', 'completato', ?3)",
        {"r" + std::to_string(i), i % 2 ? db::Param("e1") : db::Param(nullptr),
         std::string(started)});
  }
  auto all = app.ok("code_list_runs", parse("{}")).as_array();
  // Newest first and capped at 50, so r54 down to r5, while r0 to r4 are left out.
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0].at("id").as_string(), "r54");
  EXPECT_EQ(all[49].at("id").as_string(), "r5");
  // An explicit null experimentId lists everything, like no filter.
  EXPECT_EQ(app.ok("code_list_runs", parse(R"({"experimentId":null})")).as_array().size(), 50u);
  auto mine = app.ok("code_list_runs", parse(R"({"experimentId":"e1"})")).as_array();
  // Odd i from 1 to 53 make 27 runs, below the cap, with r53 the newest.
  ASSERT_EQ(mine.size(), 27u);
  EXPECT_EQ(mine[0].at("id").as_string(), "r53");
}

TEST_F(CodeRunnerTest, FolderTreeFollowsTheListingRules) {
  auto root = dir.path() / "progetto";
  // The .git and node_modules folders, notes.txt, Makefile and .hidden.py must all be missing from
  // the tree below.
  write_file(root / ".git" / "config.py", "");
  write_file(root / "node_modules" / "x.py", "");
  write_file(root / "notes.txt", "");
  // Extensions match regardless of case, as with .PY here and .SH in l1.
  write_file(root / "Analysis.PY", "");
  write_file(root / "b.r", "");
  write_file(root / "Makefile", "");
  write_file(root / ".hidden.py", "");
  fs::create_directories(root / "data");
  fs::create_directories(root / "vuota");
  // Five levels deep: l5 appears, but its contents do not.
  write_file(root / "l1" / "l2" / "l3" / "l4" / "l5" / "deep.py", "");
  write_file(root / "l1" / "run.SH", "");
  fs::create_directory_symlink(root / "l1", root / "link.sh");  // a link counts as a file
  fs::create_directory_symlink(root / "l1", root / "linkdir");  // ...without a script extension

  app.host().queue_dialog_answer(root.string());
  auto picked = app.ok("code_pick_folder", parse("{}"));
  EXPECT_EQ(picked.at("path").as_string(), root.string());
  // Builds the expected JSON for one entry; a folder always carries a children array, possibly
  // empty.
  auto node = [&](const fs::path& p, bool directory, std::string children = "") {
    std::string s = R"({"isDirectory":)" + std::string(directory ? "true" : "false") +
                    R"(,"name":")" + p.filename().string() + R"(","path":")" + p.string() + "\"";
    if (directory) s += R"(,"children":[)" + children + "]";
    return s + "}";
  };
  auto l = root / "l1";
  std::string l5 = node(l / "l2" / "l3" / "l4" / "l5", true);  // level 4: no children listed
  std::string l4 = node(l / "l2" / "l3" / "l4", true, l5);
  std::string l3 = node(l / "l2" / "l3", true, l4);
  std::string l2 = node(l / "l2", true, l3);
  // Folders come first, then files, each group sorted by name in byte order, so 'Analysis.PY'
  // precedes 'b.r'. linkdir is left out for its extension.
  std::string expected =
      "[" + node(root / "data", true) + "," + node(l, true, l2 + "," + node(l / "run.SH", false)) +
      "," + node(root / "vuota", true) + "," + node(root / "Analysis.PY", false) + "," +
      node(root / "b.r", false) + "," + node(root / "link.sh", false) + "]";
  EXPECT_EQ(picked.at("tree"), parse(expected));

  // No answer queued, so the dialog is cancelled and the reply is null.
  EXPECT_TRUE(app.ok("code_pick_folder", parse("{}")).is_null());  // cancelled
  auto dialogs = app.host().dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].kind, host::DialogKind::OpenFolder);
}

TEST_F(CodeRunnerTest, PickReadWriteAndReadLog) {
  // The picked path is returned as given, whether or not the file exists.
  app.host().queue_dialog_answer("/tmp/s.py");
  EXPECT_EQ(app.ok("code_pick_file", parse("{}")), json::value("/tmp/s.py"));
  EXPECT_TRUE(app.ok("code_pick_file", parse("{}")).is_null());
  auto dialog = app.host().dialogs().at(0);
  EXPECT_EQ(dialog.kind, host::DialogKind::OpenFile);
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "Script");
  EXPECT_EQ(dialog.filters[0].extensions,
            (std::vector<std::string>{"py", "r", "sh", "bash", "jl", "m"}));

  auto file = (dir.path() / "nuovo.py").string();
  // The second write replaces the first content entirely, as the read below shows.
  app.ok("code_write_file",
         json::object{{"input", json::object{{"filePath", file}, {"content", "print('è')\n"}}}});
  app.ok("code_write_file",
         json::object{{"input", json::object{{"filePath", file}, {"content", "x = 1\n"}}}});
  EXPECT_EQ(app.ok("code_read_file", json::object{{"filePath", file}}), json::value("x = 1\n"));

  auto missing = app.call("code_read_file", json::object{{"filePath", file + ".nope"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");
  auto unwritable = app.call(
      "code_write_file",
      json::object{{"input", json::object{{"filePath", (dir.path() / "no" / "x.py").string()},
                                          {"content", ""}}}});
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.message(), "No such file or directory");
  // Bytes that are not UTF-8 make code_read_file fail.
  write_file(dir.path() / "bin.log", "\xff\xfe");
  EXPECT_FALSE(
      app.call("code_read_file", json::object{{"filePath", (dir.path() / "bin.log").string()}})
          .ok());

  // The log reader never fails: missing, unreadable or non-UTF-8 content reads as "".
  EXPECT_EQ(app.ok("code_read_log", json::object{{"logPath", file}}), json::value("x = 1\n"));
  // A missing file, non-UTF-8 content and a folder each read as "".
  for (auto path : {file + ".nope", (dir.path() / "bin.log").string(), dir.path().string()}) {
    EXPECT_EQ(app.ok("code_read_log", json::object{{"logPath", path}}), json::value(""));
  }
}

TEST_F(CodeRunnerTest, ReadsRefuseFifosDevicesAndOversizedFilesWithoutBlocking) {
  auto fifo = dir.path() / "pipe.py";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto huge = dir.path() / "enorme.log";  // sparse: costs no disk
  { std::ofstream create(huge); }
  // One byte past the read limit; resizing an empty file makes it sparse.
  fs::resize_file(huge, platform::kScriptReadLimit + 1);
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, messages::kNotRegularFile},
      {"/dev/zero", messages::kNotRegularFile},
      {huge, "Il file supera il limite di 64 MiB"},
  };
  // Both commands must return at once: code_read_file with its refusal, code_read_log with "".
  for (const auto& [path, message] : cases) {
    auto read = app.call("code_read_file", json::object{{"filePath", path.string()}});
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.message(), message) << path;
    EXPECT_EQ(app.ok("code_read_log", json::object{{"logPath", path.string()}}), json::value(""));
  }
}

TEST_F(CodeRunnerTest, SaveOnAFullDiskLeavesTheOriginalWhole) {
  auto script = dir.path() / "analisi.py";
  const std::string original = "print('versione buona')\n";
  write_file(script, original);
  // A file-size limit makes writes past it fail with EFBIG, as a full disk fails them.
  struct FileSizeLimit {
    rlimit old{};
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    FileSizeLimit() {
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      // 4096 bytes against 64 KiB of content makes the write fail partway.
      small.rlim_cur = 4096;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, old_handler);
    }
  };
  // Given a starting value so it can be assigned inside the limited scope below.
  Result<json::value> saved = json::value(nullptr);
  {
    FileSizeLimit limit;
    saved =
        app.call("code_write_file",
                 json::object{{"input", json::object{{"filePath", script.string()},
                                                     {"content", std::string(64 * 1024, 'x')}}}});
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "File too large");
  // The original script is intact after the failed save.
  EXPECT_EQ(slurp(script), original);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // One entry, the script itself, means the failed save removed its temporary file.
  EXPECT_EQ(entries, 1u) << "the temporary file was left behind";
}

TEST_F(CodeRunnerTest, BackgroundChildHoldingTheOutputDoesNotKeepTheRunOpen) {
  auto script = dir.path() / "lascia.sh";
  auto pid_file = dir.path() / "sleep.pid";
  // The background sleep inherits the script's output, but the script itself ends right after
  // 'fatto'.
  write_file(script, "sleep 600 &\necho $! > '" + pid_file.string() + "'\necho fatto\n");
  auto reply = run(script, "bash");
  ASSERT_TRUE(reply.ok()) << reply.message();
  const std::string run_id(reply->at("runId").as_string());
  // completato arrives while the sleep still holds the output, so the run did not wait for it.
  EXPECT_EQ(wait_for_status(run_id), "completato");
  const pid_t sleeper = std::stoi(slurp(pid_file));
  ::kill(sleeper, SIGKILL);
  auto row = run_row(run_id);
  EXPECT_EQ(row["status"].as_string(), "completato");
  std::string log = slurp(std::string(reply->at("logPath").as_string()));
  EXPECT_NE(log.find("\n\nfatto\n\n# terminato: "), std::string::npos) << log;
}

TEST_F(CodeRunnerTest, LogsAndTheirFolderAreOwnerOnly) {
  ::mode_t old = ::umask(0);
  auto script = dir.path() / "x.sh";
  write_file(script, "echo ok\n");
  auto reply = run(script, "bash");
  ::umask(old);
  ASSERT_TRUE(reply.ok()) << reply.message();
  wait_for_status(std::string(reply->at("runId").as_string()));
  fs::path log(std::string(reply->at("logPath").as_string()));
  EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The logs folder is 0700 and each log 0600.
  EXPECT_EQ(fs::status(log.parent_path()).permissions(), fs::perms::owner_all);
}

// The first Application start leaves script_run rows in in_corso, and the second start's recovery
// settles them.
TEST(InterruptedRuns, StartUpEndsRunsNoLiveProcessWatches) {
  testing::TempDir dir;
  testing::TestHost host(dir.path() / "data");
  auto start = [&] {
    auto app = Application::start(host, platform::make_file_credential_store(dir.path() / "cfg"));
    EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.message());
    return std::move(app).value();
  };
  struct Case {
    std::string id;
    bool log_exists;
    bool locked;  // another live process still watches the run
    std::string status;
  };
  // No process holds the logs of orfano and senza-log, so start-up ends them as errore. vivo's log
  // holds an exclusive flock taken by this test, so it stays in_corso.
  const Case cases[] = {
      {"orfano", true, false, "errore"},
      {"senza-log", false, false, "errore"},
      {"vivo", true, true, "in_corso"},
  };
  // The locks outlive the first app, so the flock is still held when the second app starts.
  std::vector<platform::UniqueFd> locks;
  {
    auto first = start();
    for (const auto& c : cases) {
      auto log = dir.path() / (c.id + ".log");
      if (c.log_exists) write_file(log, "# nembrel run — x\n# avviato: t\n\n");
      if (c.locked) {
        locks.emplace_back(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
        // LOCK_EX on a read-only descriptor; the lock stays held while `locks` keeps the
        // descriptor open.
        ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0);
      }
      // The database is reached through the context's lock, and the handle is held only within
      // this round.
      auto db = first->context().db.lock().value();
      ASSERT_TRUE(db::execute(*db,
                              "INSERT INTO script_run (id, file_path, interpreter, log_path, "
                              "status, started_at) VALUES (?1, 'x', 'bash', ?2, 'in_corso', 't')",
                              {c.id, log.string()})
                      .ok());
    }
  }
  auto second = start();
  auto db = second->context().db.lock().value();
  for (const auto& c : cases) {
    auto row = db::query_one(*db, "SELECT * FROM script_run WHERE id = ?1", {c.id}).value().value();
    EXPECT_EQ(row["status"].as_string(), c.status) << c.id;
    // Only runs ended at start-up get a finished_at.
    EXPECT_EQ(row["finished_at"].is_string(), c.status == "errore") << c.id;
    auto log = dir.path() / (c.id + ".log");
    // A missing log is not created. An ended run's log gets the interrupted line with its finish
    // time. The locked run's log is left byte for byte.
    if (!c.log_exists) {
      EXPECT_FALSE(fs::exists(log));
    } else if (c.status == "errore") {
      EXPECT_TRUE(slurp(log).ends_with(
          messages::run_interrupted_line(std::string(row["finished_at"].as_string()))));
    } else {
      EXPECT_EQ(slurp(log), "# nembrel run — x\n# avviato: t\n\n");
    }
  }
}

TEST_F(CodeRunnerTest, DetectsInterpretersThroughWhichInCandidateOrder) {
  // A stand-in `which` that knows python3 (not python), bash with a CRLF line, an Rscript that
  // prints nothing and a julia that prints bytes that are not UTF-8.
  auto bin = dir.path() / "bin";
  // Only the first line of python3's answer is used, and the CR is stripped from bash's. python,
  // Rscript and julia are left out, and the result follows the candidate order.
  write_file(bin / "which",
             "#!/bin/sh\ncase \"$1\" in\n"
             "  python3) echo /opt/py/bin/python3; echo /usr/bin/python3;;\n"
             "  bash) printf '/bin/bash\\r\\n';;\n"
             "  Rscript) exit 0;;\n"
             "  julia) printf '/opt/\\377/julia\\n';;\n"
             "  *) exit 1;;\nesac\n",
             /*executable=*/true);
  // PATH holds only `bin`, so `which` is this script; PATH is restored right after the call,
  // before any assertion.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  auto found = app.call("code_detect_interpreters", parse("{}"));
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(*found, parse(R"([{"name":"python3","path":"/opt/py/bin/python3"},
                              {"name":"bash","path":"/bin/bash"}])"));
}

TEST(Utf8CheckTest, AcceptsWellFormedTextSplitAnywhereAndRejectsTheRest) {
  const std::string good = "aè€😀z";
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    // Each pair of cuts splits the text into three feeds, some of them empty, so partial
    // characters must carry across feeds.
    for (size_t cut2 = cut; cut2 <= good.size(); ++cut2) {
      Utf8Check check;
      check.feed(good.substr(0, cut));
      check.feed(good.substr(cut, cut2 - cut));
      check.feed(good.substr(cut2));
      EXPECT_TRUE(check.valid()) << cut << " " << cut2;
    }
  }
  // Each sample must be rejected, including a text whose last character is cut short, so valid()
  // also fails on bytes still waiting at the end.
  for (std::string bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "a\xe2\x82", "\x80"}) {
    Utf8Check check;
    check.feed(bad);
    EXPECT_FALSE(check.valid()) << bad;
  }
}

TEST(OutputSpoolTest, SpillsPastTheMemoryLimitAndCopiesEverythingBack) {
  testing::TempDir dir;
  code_runner::OutputSpool spool(dir.path());
  std::string chunk(64 * 1024, 'x');
  // 40 × 64 KiB = 2621440 bytes, which is 2.5 MiB.
  for (int i = 0; i < 40; ++i) spool.append(chunk);  // 2.5 MiB: past the limit
  EXPECT_TRUE(spool.valid_utf8());
  EXPECT_TRUE(fs::is_empty(dir.path()));  // the temporary file has no name
  auto out = dir.path() / "out";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600);
  // copy_to writes every appended byte to the descriptor, whether it was held in memory or spilled
  // to disk.
  ASSERT_TRUE(spool.copy_to(fd));
  ::close(fd);
  // The copy is exactly 40 chunks long, with nothing lost at the spill.
  EXPECT_EQ(fs::file_size(out), 40u * chunk.size());
}

}  // namespace
}  // namespace nembrel::commands
