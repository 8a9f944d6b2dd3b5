#include "window/WindowLanguage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QStyle>
#include <QTranslator>

#include <memory>
#include <stdexcept>

#include "base/Translation.h"

namespace numora::window {
namespace {

// The context every text is marked with (NUMORA_TEXT).
constexpr const char* kContext = "numora";

base::Language inUse = base::Language::Chinese;
std::unique_ptr<QTranslator> translator;
// Qt's own texts (the file dialogs, the message boxes' buttons) in the same language: Qt's
// catalogue, installed with Qt's translations (Debian's qt6-translations-l10n).
std::unique_ptr<QTranslator> qtTranslator;

void UseQtCatalogue(base::Language language) {
    if (qtTranslator) {
        QCoreApplication::removeTranslator(qtTranslator.get());
        qtTranslator.reset();
    }
    auto loaded = std::make_unique<QTranslator>();
    const QString name = language == base::Language::Chinese ? QStringLiteral("qtbase_zh_CN") : QStringLiteral("qtbase_en");
    // Without the catalogue Qt's own texts stay in Qt's English; the window's own are whole.
    if (!loaded->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
    QCoreApplication::installTranslator(loaded.get());
    qtTranslator = std::move(loaded);
}

}  // namespace

void UseLanguage(base::Language language) {
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
    inUse = language;
    UseQtCatalogue(language);
    if (language == base::Language::Chinese) return;
    auto loaded = std::make_unique<QTranslator>();
    // Carried inside the program: a failure here is a broken build, not an operator's problem.
    if (!loaded->load(QStringLiteral(":/i18n/numora_en.qm")))
        throw std::logic_error("the program's English translation is missing from its resources");
    QCoreApplication::installTranslator(loaded.get());
    translator = std::move(loaded);
}

base::Language LanguageInUse() { return inUse; }

QString ShownText(const base::Sentence& sentence) {
    if (!translator) return QString::fromStdString(sentence.InChinese());
    const std::string shown = base::Filled(
        sentence,
        [](std::string_view pattern) -> std::optional<std::string> {
            const std::string key(pattern);
            // The application's translators, the program's own among them; a pattern none of them
            // holds comes back as it is.
            return QCoreApplication::translate(kContext, key.c_str()).toStdString();
        },
        [](std::string_view pattern, long long count) -> std::optional<std::string> {
            const std::string key(pattern);
            // Qt Linguist's plural forms (numerus) for the count; Qt would put the number in for
            // "%n", the sentence's own "%1" ... stay for Filled.
            return QCoreApplication::translate(kContext, key.c_str(), nullptr, static_cast<int>(count)).toStdString();
        });
    return QString::fromStdString(shown);
}

int TextWidthNeeded(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() + label->contentsMargins().left() +
               label->contentsMargins().right();
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    if (button == nullptr) return 0;
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    const QStyle* style = button->style();
    if (qobject_cast<const QCheckBox*>(button) != nullptr)
        return text + style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
    return text + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
}

void FitTranslatedText(QWidget* control) {
    if (!translator) return;
    QFont font = control->font();
    while (TextWidthNeeded(control) > control->width() && font.pixelSize() > 9) {
        font.setPixelSize(font.pixelSize() - 1);
        control->setFont(font);
    }
}

}  // namespace numora::window
