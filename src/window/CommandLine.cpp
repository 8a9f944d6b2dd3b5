#include "window/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "base/Version.h"
#include "window/MessageText.h"
#include "window/WindowMessages.h"

namespace numora::window {
namespace {

namespace msg = window::msg;

const QCommandLineOption kDemo(QStringLiteral("demo"), FromMessage(msg::DemoOption));
const QCommandLineOption kLanguage(QStringLiteral("language"), FromMessage(msg::LanguageOption), QStringLiteral("zh|en"));

// The parser with the program's options; --help and --version are answered by the caller.
void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(FromMessage(msg::WindowDescription));
    // "-reverse" is one option, never -r -e -v …: the toolkit's options are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(kDemo);
    parser.addOption(kLanguage);
}

// The toolkit's own options (QGuiApplication's, QApplication's and the X11 platform's), known to
// the parser that judges the command line before the application object exists; the later
// parse sees the arguments with these taken away.
void knowToolkitOptions(QCommandLineParser& parser) {
    static const char* const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                            "qwindowicon", "qwindowtitle", "session", "display", "geometry", "title",
                                            "icon", "style", "stylesheet", "name", "visual", "ncols", "qmljsdebugger"};
    static const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "cmap", "testability", "sync"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

CommandLine parse(const QStringList& arguments, bool toolkitOptionsLeft) {
    QCommandLineParser parser;
    describe(parser);
    if (toolkitOptionsLeft) knowToolkitOptions(parser);
    CommandLine result;
    const std::string program = arguments.isEmpty() ? std::string(msg::WindowProgram) : arguments.first().toStdString();
    const QString usage = QString::fromStdString(msg::Fill(msg::WindowUsage, {program}));
    if (!parser.parse(arguments)) {
        result.error = parser.errorText() + QLatin1Char('\n') + usage;
    } else if (!parser.positionalArguments().isEmpty()) {
        const std::string argument = parser.positionalArguments().first().toStdString();
        result.error = QString::fromStdString(msg::Fill(msg::UnexpectedArgument, {argument})) + QLatin1Char('\n') + usage;
    }
    result.demo = parser.isSet(kDemo);
    if (!result.error && parser.isSet(kLanguage)) {
        const std::string name = parser.value(kLanguage).toStdString();
        result.language = base::LanguageNamed(name);
        if (!result.language)
            result.error = QString::fromStdString(msg::Fill(msg::UnknownLanguage, {name})) + QLatin1Char('\n') + usage;
    }
    return result;
}

}  // namespace

const char* ProgramVersion() { return base::kVersion; }

std::optional<int> AnswerHelpOrVersion(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    describe(parser);
    // Unknown options are judged later, when the toolkit's own options are known.
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // The help text names the program as started, which it takes from the application.
        QCoreApplication::setApplicationName(FromMessage(msg::WindowProgram));
        QCoreApplication core(argc, argv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", std::string(msg::WindowProgram).c_str(), ProgramVersion());
        return 0;
    }
    // A wrong command line is answered here too: without a display the application object could
    // not even be made.
    if (const CommandLine early = parse(arguments, true); early.error) {
        std::fprintf(stderr, "%s\n", early.error->toLocal8Bit().constData());
        return 2;
    }
    return std::nullopt;
}

CommandLine ParseCommandLine(const QStringList& arguments) { return parse(arguments, false); }

base::Language ChosenLanguage(const CommandLine& commandLine) {
    return commandLine.language.value_or(base::LanguageOfThisProcess());
}

}  // namespace numora::window
