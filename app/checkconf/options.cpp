/*
 * Reads the arguments from left to right into Options, or returns a message at the first one it
 * cannot accept. Options and the target may come in any order, and of a repeated --explain the
 * last one counts.
 */
#include "checkconf/options.hpp"

namespace checkconf {

const char kUsage[] =
    "usage: yamldns-checkconf [-q] [--strict] [--explain NAME] [DIR | FILE]\n"
    "Checks the configuration yamldns reads: DIR/dns.yml (found as the daemon finds it; the\n"
    "working directory when no argument is given), or FILE.\n"
    "  -q              print only problems\n"
    "  --strict        report as errors the warnings about parts of the file without effect\n"
    "  --explain NAME  say how the daemon answers A and NS questions for NAME\n"
    "  --help          print this help\n"
    "  --version       print the version\n"
    "Exit status: 0 without errors, 1 with errors, 2 on a usage error.\n";

std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  // A flag of its own, because an empty argument is a target too and leaves options.target empty.
  bool target_set = false;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--" every argument is a target, so "-- -q" names a file called -q.
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && (arg == "-q" || arg == "--quiet")) {
      options.quiet = true;
    } else if (!options_end && arg == "--strict") {
      options.strict = true;
    } else if (!options_end && arg == "--help") {
      options.help = true;
    } else if (!options_end && arg == "--version") {
      options.version = true;
    } else if (!options_end && arg == "--explain") {
      if (i + 1 == args.size()) return std::string("option --explain needs a NAME");
      // Takes the next argument whatever it looks like, and steps past it so that it is not read
      // again as a target.
      options.explain = args[++i];
    } else if (!options_end && arg.starts_with("--explain=")) {
      options.explain = arg.substr(std::string_view("--explain=").size());
    } else if (!options_end && arg.starts_with('-') && arg != "-") {
      // A lone "-" does not come here but is taken as a target.
      return "unknown option " + arg;
    } else if (target_set) {
      return "more than one DIR or FILE: " + options.target + " and " + arg;
    } else {
      options.target = arg;
      target_set = true;
    }
  }
  // "--explain=" and an empty next argument both end here, so one test covers both forms.
  if (options.explain && options.explain->empty()) return std::string("--explain needs a NAME");
  return options;
}

}  // namespace checkconf
