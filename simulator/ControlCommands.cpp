/*
 * Turns one line of text into a change of the simulated library and an answer. controlReply wraps
 * executeControlCommand, which splits the line, finds its first word in a table, checks the number
 * of arguments and then, under the library's lock, has run parse them and call the library. A
 * refusal travels up either as a non-empty string or as an exception, and both end as a negative
 * status with a reason. The words are views into the caller's line, so that text must stay alive
 * until the call returns.
 */
#include "simulator/ControlCommands.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include "simulator/FunctionNames.h"
#include "simulator/Library.h"
#include "simulator/NumberParsing.h"
#include "simulator/StatusError.h"

namespace qvsim {

namespace {

// Gives the words as views, without copying: "  plug  20010 " becomes "plug" and "20010", and a
// line of blanks alone gives an empty vector.
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  constexpr std::string_view kBlanks = " \t\r\n";
  for (size_t start = line.find_first_not_of(kBlanks); start != std::string_view::npos;
       start = line.find_first_not_of(kBlanks, start)) {
    // The last word may have no blank after it; find_first_of then gives npos, and the minimum
    // cuts that back to the end of the line.
    const size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
    words.push_back(line.substr(start, end - start));
    start = end;
  }
  return words;
}

// A refusal of a command's arguments, before anything has changed.
struct Refusal {
  std::string reason;
};

uint32_t u32(std::string_view word) {
  const auto value = parseUnsigned(word, std::numeric_limits<uint32_t>::max());
  if (!value) throw Refusal{"bad number: " + std::string(word)};
  return static_cast<uint32_t>(*value);
}

bool flag(std::string_view word) {
  const auto value = parseUnsigned(word, 1);
  if (!value) throw Refusal{"not 0 or 1: " + std::string(word)};
  return *value == 1;
}

struct Command {
  std::string_view name;
  size_t minWords;  // arguments
  size_t maxWords;
  const char* usage;
};

// run indexes its arguments without looking at their number and relies on these bounds. A new
// command needs a row here and a branch in run; without the branch it would end up in the speed
// code at the end of run.
constexpr Command kCommands[] = {
    {"plug", 1, 1, "plug SERIAL"},
    {"unplug", 1, 1, "unplug SERIAL"},
    {"hold", 2, 2, "hold SERIAL TYPES"},
    {"release", 2, 2, "release SERIAL TYPES"},
    {"holdatopen", 2, 2, "holdatopen SERIAL TYPES"},
    {"event", 4, 4, "event SERIAL TYPE EVENT VALUE"},
    {"controllable", 2, 2, "controllable SERIAL 0|1"},
    {"trigin", 2, 2, "trigin SERIAL INPUT"},
    {"streamlimit", 2, 2, "streamlimit SERIAL RECORDS"},
    {"fail", 2, 3, "fail FUNCTION STATUS [COUNT]"},
    {"clear", 0, 0, "clear"},
    {"speed", 1, 1, "speed FACTOR"},
};

// Runs a command whose word count has been checked; the answer is empty on
// success, else the reason of the refusal.
std::string run(Library& library, std::string_view name, const std::vector<std::string_view>& a) {
  if (name == "plug") return library.plug(u32(a[0]));
  if (name == "unplug") return library.unplug(u32(a[0]));
  if (name == "hold" || name == "release") return library.hold(u32(a[0]), u32(a[1]), name == "hold");
  if (name == "holdatopen") return library.hold(u32(a[0]), u32(a[1]), true, true);
  if (name == "event") return library.queueEvents(u32(a[0]), u32(a[1]), u32(a[2]), u32(a[3]));
  if (name == "controllable") {
    // A statement of its own fixes the order: the serial number is refused before the flag is
    // read, whereas the arguments of one call are evaluated in no set order.
    const uint32_t serialNumber = u32(a[0]);
    return library.setControllable(serialNumber, flag(a[1]));
  }
  if (name == "trigin") return library.fireTriggerInput(u32(a[0]), u32(a[1]));
  if (name == "streamlimit") return library.setStreamLimit(u32(a[0]), u32(a[1]));
  if (name == "fail") {
    if (!isLibraryFunction(a[0])) throw Refusal{"unknown function " + std::string(a[0])};
    if (a[0] == "LibGetLastStatus" || a[0] == "LibGetLastStatusStr") {
      throw Refusal{std::string(a[0]) + " leaves the status unchanged and cannot fail"};
    }
    const auto status = parseSigned(a[1], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    if (!status) throw Refusal{"bad status: " + std::string(a[1])};
    const uint32_t count = a.size() > 2 ? u32(a[2]) : 1;
    // take lowers the count before it compares it with 0, so an entry of 0 would wrap to
    // 4294967295 and go on failing calls.
    if (count == 0) throw Refusal{"count must be at least 1"};
    library.failures().add(std::string(a[0]), static_cast<int32_t>(*status), count);
    return {};
  }
  if (name == "clear") {
    library.failures().clear();
    return {};
  }
  // speed is the one name of the table left here.
  const auto speed = parsePositive(a[0]);
  if (!speed) throw Refusal{"not a positive number: " + std::string(a[0])};
  library.setSpeed(*speed);
  return {};
}

}  // namespace

CommandResult executeControlCommand(std::string_view line) {
  try {
    std::vector<std::string_view> words = splitWords(line);
    if (words.empty()) return {status::kUnsuccessful, "empty command"};
    const std::string_view name = words.front();
    // From here words holds the arguments alone, as the table counts them; name still points into
    // line.
    words.erase(words.begin());
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
      if (c.name == name) command = &c;
    }
    if (command == nullptr) return {status::kUnsuccessful, "unknown command " + std::string(name)};
    if (words.size() < command->minWords || words.size() > command->maxWords) {
      return {status::kUnsuccessful, std::string("usage: ") + command->usage};
    }
    Library& library = Library::instance();
    Library::Access access(library);
    std::string reason = run(library, name, words);
    if (reason.empty()) return {status::kOk, {}};
    return {status::kUnsuccessful, std::move(reason)};
  } catch (const Refusal& refusal) {
    return {status::kUnsuccessful, refusal.reason};
  } catch (const StatusError& error) {
    if (error.status() == status::kNotInitialized) return {error.status(), "library not initialized"};
    return {error.status(), "status " + std::to_string(error.status())};
  } catch (const std::exception& e) {
    return {status::kUnsuccessful, e.what()};
  }
}

std::string controlReply(std::string_view line) {
  try {
    const CommandResult result = executeControlCommand(line);
    return result.status < 0 ? "ERR " + result.reason : "OK";
  } catch (...) {
    // The handlers of executeControlCommand allocate their reasons and can throw again; an
    // exception that left the port's thread would end the program.
    return "ERR out of memory";
  }
}

}  // namespace qvsim
