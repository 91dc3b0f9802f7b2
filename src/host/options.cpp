/*
 * Parses command-line arguments into Options. A table ties each flag name to a member pointer into
 * Options and its usage text. parseCommandLine starts from defaultOptions and writes each value
 * through the pointer find returns; usage lists the table with each non-empty default. Help and
 * errors return at once with the usage text.
 */
#include "host/options.hpp"

#include <array>

#ifndef ZINTRA_RELAY_HOST
// Fallback host when the build defines none; defaultOptions builds both the relay and the site
// address from it.
#define ZINTRA_RELAY_HOST "localhost"
#endif

namespace zintra::host {
namespace {

struct OptionSpec {
    const char* name;
    std::string Options::*field;
    const char* usage;
};

// usage lists the flags in this order.
const std::array<OptionSpec, 7> kOptions = {{
    {"channel", &Options::channel, "help channel <id>.<public key> (from the helper's page)"},
    {"helper-name", &Options::helperName, "name of the helper shown on the Request help button"},
    {"relay", &Options::relay, "relay address"},
    {"resume", &Options::resume, "internal: <room>.<key> when relaunched as administrator"},
    {"secret", &Options::secret, "internal: secret part of the short code"},
    {"short", &Options::shortCode, "internal: short code to ask the relay for"},
    {"site", &Options::site, "viewer page address"},
}};

std::string usage(const std::string& program) {
    const Options defaults = defaultOptions();
    std::string out = "Usage of " + program + ":\n";
    for (const auto& o : kOptions) {
        out += "  -" + std::string(o.name) + " string\n    \t" + o.usage;
        // Reads the same field of the defaults through the member pointer, so only fields with a
        // non-empty default, relay and site, show one.
        const std::string& def = defaults.*o.field;
        if (!def.empty()) out += " (default \"" + def + "\")";
        out += "\n";
    }
    return out;
}

const OptionSpec* find(const std::string& name) {
    for (const auto& o : kOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

}  // namespace

Options defaultOptions() {
    Options o;
    o.relay = std::string("wss://") + ZINTRA_RELAY_HOST + "/zintra/ws";
    o.site = std::string("https://") + ZINTRA_RELAY_HOST + "/zintra/";
    return o;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& program) {
    ParsedCommandLine result;
    result.options = defaultOptions();
    // Fills result and returns a copy of it, so each caller must return what it gives.
    auto fail = [&](const std::string& why) {
        result.outcome = ParsedCommandLine::Outcome::Error;
        result.message = why + "\n" + usage(program);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-option (also a lone "-")
        std::size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
        std::string name = arg.substr(dashes);
        // Rejects names such as "---x" or "-=v"; a lone "--" has already ended the loop.
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
        std::string value;
        bool hasValue = false;
        // Splits at the first '=': "-relay=a=b" gives relay "a=b", and "-relay=" sets an empty
        // value.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const OptionSpec* option = find(name);
        if (!option) {
            // h and help are looked for only after the table, so a table flag of the same name
            // would win.
            if (name == "h" || name == "help") {
                result.outcome = ParsedCommandLine::Outcome::Help;
                result.message = usage(program);
                return result;
            }
            return fail("flag provided but not defined: -" + name);
        }
        if (!hasValue) {
            // The next argument is taken as it is, even with a dash: "-relay -site" sets relay to
            // "-site".
            if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
            value = args[++i];
        }
        // A repeated flag overwrites the earlier value.
        result.options.*(option->field) = value;
    }
    return result;
}

}  // namespace zintra::host
