#include "window/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace numora {
namespace {

const QCommandLineOption kDemo(QStringLiteral("demo"),
                               QStringLiteral("Use the simulated reader with its window and the demo card-system "
                                              "file (demo values only)."));

// The parser with the program's options; --help and --version are answered by the caller.
void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Issues MIFARE Classic 1K cards in batches through a card reader.\n"
                       "Where the settings, the card-system file and the data are: see numora(1)."));
    // "-reverse" is one option, never -r -e -v …: the toolkit's options are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(kDemo);
}

}  // namespace

const char* ProgramVersion() { return NUMORA_VERSION; }

std::optional<int> AnswerHelpOrVersion(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    describe(parser);
    // Unknown options are judged later, when the toolkit's own options are known.
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // The help text names the program as started, which it takes from the application.
        QCoreApplication::setApplicationName(QStringLiteral("numora"));
        QCoreApplication core(argc, argv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("numora %s\n", ProgramVersion());
        return 0;
    }
    return std::nullopt;
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    describe(parser);
    CommandLine result;
    const QString usage = QStringLiteral("usage: %1 [--demo] [--help] [--version]")
                              .arg(arguments.isEmpty() ? QStringLiteral("numora") : arguments.first());
    if (!parser.parse(arguments)) {
        result.error = parser.errorText() + QLatin1Char('\n') + usage;
    } else if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()) +
                       QLatin1Char('\n') + usage;
    }
    result.demo = parser.isSet(kDemo);
    return result;
}

}  // namespace numora
