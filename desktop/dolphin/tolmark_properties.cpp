// Dolphin (KDE Frameworks 5): a properties dialog plugin. The dialog of a
// file that Dolphin types as a Windows or DOS executable gets a tab,
// "Executable", with the fields in groups, program and version first. The
// tab is there at once, reading "Reading…"; the file is read and verified on
// a worker thread and the groups replace that line when they are made.
// Closing the dialog drops them, and a verification not yet begun is not
// begun.

#include <libintl.h>
#include <KFileItem>
#include <KPluginFactory>
#include <KPropertiesDialog>
#include <QDateTime>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QMimeType>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <tolmark/tolmark.hpp>

#include "../common/panel.hpp"

namespace {

namespace td = tolmark::desktop;

// Off unless asked for (QT_LOGGING_RULES="tolmark.properties.debug=true"):
// one line for each dialog, saying whether it got the tab and when it was
// filled.
Q_LOGGING_CATEGORY(panel_log, "tolmark.properties", QtWarningMsg)

// The library is attached once, by the first dialog that asks. Workers may
// still run when the plugin's last dialog closes, so it stays attached.
void attach_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    td::bind_catalog();
    tolmark::attach();
  });
}

QString text_of(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString translated(const std::string& key) {
  return QString::fromUtf8(dgettext(td::text_domain, key.c_str()));
}

// A label wraps at blanks only: in a run of more than a few characters
// without one (a long name, a path) a zero-width space after each character
// lets it wrap anywhere, so that one long word cannot widen the tab.
QString breakable(const QString& text) {
  constexpr int run_limit = 12;
  QString out;
  out.reserve(text.size() * 2);
  int run = 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    out += c;
    run = c.isSpace() ? 0 : run + 1;
    const bool pair_start = c.isHighSurrogate() && i + 1 < text.size();
    if (run >= run_limit && !pair_start) out += QChar(0x200B);
  }
  return out;
}

// Plain text only: a value such as "CN=a<b>c" comes from the file and is
// never markup.
QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* const label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QString value_of(const td::panel_field& field) {
  if (field.times.empty())
    return field.value_is_key ? translated(field.value) : text_of(field.value);
  QString shown;
  for (const std::int64_t t : field.times) {
    if (!shown.isEmpty()) shown += QStringLiteral(" – ");
    shown += QLocale().toString(QDateTime::fromSecsSinceEpoch(t), QLocale::ShortFormat);
  }
  return shown;
}

// Gives the number of groups shown.
int fill(QWidget* inner, const td::panel_content& content) {
  auto* const column = qobject_cast<QVBoxLayout*>(inner->layout());
  // The "Reading…" line goes.
  for (QLabel* reading :
       inner->findChildren<QLabel*>(QStringLiteral("tolmark_reading"), Qt::FindDirectChildrenOnly))
    delete reading;
#ifdef TOLMARK_DESKTOP_HIDE_CONTENT
  // A test build's switch: the tab stays, showing nothing, and the tests
  // that read it must fail.
  (void)content;
  (void)column;
  return 0;
#endif
  if (!content.described) {
    column->insertWidget(
        0, plain_label(translated("The file could not be read as an executable"), inner));
    return 0;
  }
  int at = 0;
  for (const td::panel_group& group : content.groups) {
    auto* const box = new QGroupBox(translated(group.title), inner);
    auto* const form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignRight);
    for (const td::panel_field& field : group.fields) {
      const QString name = (field.label_is_key ? translated(field.label) : text_of(field.label)) +
                           text_of(field.label_suffix);
      QLabel* const shown = plain_label(breakable(value_of(field)), box);
      shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
      shown->setWordWrap(true);
      if (field.warning) {
        QFont bold = shown->font();
        bold.setBold(true);
        shown->setFont(bold);
      }
      form->addRow(plain_label(name + QLatin1Char(':'), box), shown);
    }
    column->insertWidget(at++, box);
  }
  return at;
}

// What a read shares between the worker and the tab: the tab's widget,
// cleared under the lock when the tab goes, so that the worker posts its
// result to a live widget or to none.
struct read_job {
  std::mutex lock;
  QWidget* inner = nullptr;
  std::atomic<bool> cancelled{false};
};

}  // namespace

class TolmarkPropertiesPlugin : public KPropertiesDialogPlugin {
  Q_OBJECT

 public:
  // The dialog makes its plugins as it opens, on the main thread: the tab
  // is added with its "Reading…" line, and nothing is read here.
  TolmarkPropertiesPlugin(QObject* parent, const QVariantList&)
      : KPropertiesDialogPlugin(qobject_cast<KPropertiesDialog*>(parent)) {
    if (properties == nullptr) return;
    const KFileItemList items = properties->items();
    if (items.size() != 1 || items.first().isDir()) return;  // a report describes one file
    // The library reads files by path: a remote item without a local one
    // gets no tab.
    const QString local = items.first().localPath();
    if (local.isEmpty()) return;
    // Dolphin's own typing, as the dialog's General tab shows it.
    const QMimeType type = items.first().determineMimeType();
    bool executable = false;
    for (const char* name : td::executable_mime_types)
      executable = executable || type.inherits(QString::fromLatin1(name));
    if (!executable) {
      qCDebug(panel_log) << "no tab for" << local << "typed" << type.name();
      return;
    }
    attach_library();

    auto* const scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("tolmark_panel"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* const inner = new QWidget(scroll);
    auto* const column = new QVBoxLayout(inner);
    QLabel* const reading = plain_label(translated("Reading…"), inner);
    reading->setObjectName(QStringLiteral("tolmark_reading"));
    column->addWidget(reading);
    column->addStretch();
    scroll->setWidget(inner);
    properties->addPage(scroll, translated("Executable"));

    const auto job = std::make_shared<read_job>();
    job->inner = inner;
    QObject::connect(inner, &QObject::destroyed, [job] {
      const std::lock_guard<std::mutex> held{job->lock};
      job->inner = nullptr;
      job->cancelled = true;
    });
    const QByteArray path = QFile::encodeName(local);
    // Detached: a read that hangs on a dead share keeps its thread, never
    // the dialog or the file manager's exit.
    std::thread([job, path = std::string{path.constData(), static_cast<std::size_t>(path.size())},
                 local] {
      td::panel_options how;
      how.cancelled = &job->cancelled;
      auto content = std::make_shared<td::panel_content>(td::panel_of(path, how));
      const std::lock_guard<std::mutex> held{job->lock};
      if (job->inner == nullptr) return;
      QPointer<QWidget> target{job->inner};
      QMetaObject::invokeMethod(
          job->inner,
          [target, content, local] {
            if (!target) return;
            const int shown = fill(target, *content);
            qCDebug(panel_log) << "tab with" << shown << "groups for" << local;
          },
          Qt::QueuedConnection);
    }).detach();
  }
};

K_PLUGIN_CLASS_WITH_JSON(TolmarkPropertiesPlugin, "tolmark_properties.json")

#include "tolmark_properties.moc"
