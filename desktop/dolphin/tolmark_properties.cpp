// Dolphin (KDE Frameworks 5): a properties dialog plugin. The dialog of a
// file that has a report gets a tab with one group per section, each field a
// label and a value, in report order; any other file gets no tab.

#include <KFileItem>
#include <KPluginFactory>
#include <KPropertiesDialog>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QVBoxLayout>

#include <tolmark/tolmark.hpp>

#include "../common/panel.hpp"

namespace {

// Off unless asked for (QT_LOGGING_RULES="tolmark.properties.debug=true"):
// one line for each dialog, saying whether it got the tab.
Q_LOGGING_CATEGORY(panel_log, "tolmark.properties", QtWarningMsg)

// The library is attached once, by the first dialog that asks, and detached
// when the plugin is unloaded.
struct library_attachment {
  library_attachment() { tolmark::attach(); }
  ~library_attachment() { tolmark::detach(); }
  library_attachment(const library_attachment&) = delete;
  library_attachment& operator=(const library_attachment&) = delete;
};

void attach_library() { static const library_attachment attachment; }

QString text_of(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Plain text only: a value such as "CN=a<b>c" comes from the file and is
// never markup.
QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* const label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QWidget* panel_page(const std::vector<tolmark::desktop::panel_section>& sections) {
  auto* const scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("tolmark_panel"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* const inner = new QWidget(scroll);
  auto* const column = new QVBoxLayout(inner);
  for (const tolmark::desktop::panel_section& section : sections) {
    auto* const group = new QGroupBox(text_of(section.title), inner);
    auto* const form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight);
    const auto add_row = [&](const std::string& name, const std::string& value) {
      QLabel* const shown = plain_label(text_of(value), group);
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
      shown->setWordWrap(true);
      form->addRow(plain_label(name.empty() ? QString{} : text_of(name) + QLatin1Char(':'), group),
                   shown);
    };
    for (const tolmark::desktop::panel_field& field : section.fields)
      add_row(field.label, field.value);
    if (!section.note.empty()) add_row(std::string{}, section.note);
    column->addWidget(group);
  }
  column->addStretch();
  scroll->setWidget(inner);
  return scroll;
}

}  // namespace

class TolmarkPropertiesPlugin : public KPropertiesDialogPlugin {
  Q_OBJECT

 public:
  // The dialog makes its plugins as it opens; the library reads the file
  // then, once, and what the file held then is what the tab shows.
  TolmarkPropertiesPlugin(QObject* parent, const QVariantList&)
      : KPropertiesDialogPlugin(qobject_cast<KPropertiesDialog*>(parent)) {
    if (properties == nullptr) return;
    const KFileItemList items = properties->items();
    if (items.size() != 1 || items.first().isDir()) return;  // a report describes one file
    // The library reads files by path: a remote item without a local one
    // gets no tab.
    const QString local = items.first().localPath();
    if (local.isEmpty()) return;
    attach_library();
    const QByteArray path = QFile::encodeName(local);
    const std::vector<tolmark::desktop::panel_section> sections =
        tolmark::desktop::panel_sections({path.constData(), static_cast<std::size_t>(path.size())});
    if (sections.empty()) {
      qCDebug(panel_log) << "no tab for" << local;
      return;
    }
    properties->addPage(panel_page(sections), QStringLiteral("Executable"));
    qCDebug(panel_log) << "tab with" << sections.size() << "sections for" << local;
  }
};

K_PLUGIN_CLASS_WITH_JSON(TolmarkPropertiesPlugin, "tolmark_properties.json")

#include "tolmark_properties.moc"
