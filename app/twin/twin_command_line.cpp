// Reading the twin's command line: the option parser declared from the option table.
#include "app/twin/twin_command_line.h"

#include <cstring>

#include <CLI/CLI.hpp>

#include "app/twin/twin_options.h"

namespace hopcheck {

namespace {

void DeclareOption(CLI::App& App, const TTwinOption& Option, TTwinCommandLine& Line) {
    if (Option.Flag) {
        App.add_flag(Option.Names, Line.*Option.Flag);
    } else if (Option.Text) {
        App.add_option(Option.Names, Line.*Option.Text);
    } else if (Option.Word) {
        App.add_option(Option.Names, Line.*Option.Word);
    } else if (Option.Lines) {
        App.add_option(Option.Names, Line.*Option.Lines)
            ->allow_extra_args(false)  // one line per use
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
}

// The protocol the last of --http1.0 / --http1.1 / --http2 / --http2-prior-knowledge before
// "--" asks for.
std::string ChosenProtocol(int argc, char** argv) {
    std::string protocol = "1.0";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--http1.0") == 0) protocol = "1.0";
        if (std::strcmp(argv[i], "--http1.1") == 0) protocol = "1.1";
        if (std::strcmp(argv[i], "--http2") == 0 || std::strcmp(argv[i], "--http2-prior-knowledge") == 0)
            protocol = "2";
    }
    return protocol;
}

}  // namespace

bool ParseTwinCommandLine(int argc, char** argv, TTwinCommandLine& Line, std::string& Error) {
    CLI::App app("hopcheck-cli");
    app.set_help_flag();
    app.allow_extras();
    // An option given again replaces its earlier value; only -H adds up.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const TTwinOption& option : TwinOptions()) DeclareOption(app, option, Line);
    app.add_option("command", Line.Command);
    app.add_option("url", Line.Url);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        Error = e.what();
        return false;
    }
    Line.Extras = app.remaining();
    // Only the flags the parser took count: "--http1.1" as another option's value does not.
    if (Line.Http10 || Line.Http11 || Line.Http2 || Line.Http2PriorKnowledge) Line.Protocol = ChosenProtocol(argc, argv);
    return true;
}

}  // namespace hopcheck
