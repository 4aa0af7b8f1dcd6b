// Opens the properties dialog for each file the way Dolphin does, and prints
// what a person would read in it: the titles of its tabs on one line, then,
// once the tab has been filled, the groups of the executable's tab laid out
// as panel_probe lays them out, read back from the tab's widgets (zero-width
// spaces, which only let a value wrap, removed).
//
//   dialog_probe [--width W] FILE...   (QT_QPA_PLATFORM=offscreen, QT_PLUGIN_PATH set)
//
// The dialog is shown (at width W when given) with the tab in front; a line
// "scroll: yes" or "scroll: no" says whether the tab scrolls sideways, and
// only what is visible is printed.

#include <KFileItem>
#include <KPropertiesDialog>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string shown(QLayoutItem* item) {
  const auto* const label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
  if (!label || !label->isVisibleTo(label->window())) return {};
  return label->text().remove(QChar(0x200B)).toStdString();
}

std::string page_text(QWidget* page) {
  std::string out;
  for (QGroupBox* group : page->findChildren<QGroupBox*>()) {
    if (!group->isVisibleTo(group->window())) continue;
    if (!out.empty()) out += '\n';
    out += "[" + group->title().toStdString() + "]\n";
    auto* const form = qobject_cast<QFormLayout*>(group->layout());
    for (int row = 0; form && row < form->rowCount(); ++row) {
      std::string label = shown(form->itemAt(row, QFormLayout::LabelRole));
      if (label.size() < 20) label.resize(20, ' ');
      out += label + shown(form->itemAt(row, QFormLayout::FieldRole)) + "\n";
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int first = 1, width = 0;
  if (argc > 2 && std::strcmp(argv[1], "--width") == 0) {
    width = std::atoi(argv[2]);
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const KFileItem item(QUrl::fromLocalFile(QFile::decodeName(argv[i])));
    QElapsedTimer opening;
    opening.start();
    KPropertiesDialog dialog(item);
    if (width > 0) dialog.resize(width, 600);
    dialog.show();
    const qint64 opened_ms = opening.elapsed();
    std::string tabs;
    QWidget* page = nullptr;
    // The dialog shows its pages as the tabs of one tab widget.
    for (QTabWidget* tab_widget : dialog.findChildren<QTabWidget*>()) {
      for (int tab = 0; tab < tab_widget->count(); ++tab) {
        const QString title = tab_widget->tabText(tab).remove(QLatin1Char('&'));
        tabs += (tabs.empty() ? "" : ", ") + title.toStdString();
        QWidget* const widget = tab_widget->widget(tab);
        if (widget->objectName() == QLatin1String("tolmark_panel") ||
            widget->findChild<QWidget*>(QStringLiteral("tolmark_panel")) != nullptr) {
          page = widget;
          tab_widget->setCurrentIndex(tab);
        }
      }
    }
    // The tab fills in from its worker; 60 s is far beyond any read here.
    bool filled = page == nullptr;
    QElapsedTimer waiting;
    waiting.start();
    while (!filled && waiting.elapsed() < 60000) {
      app.processEvents(QEventLoop::AllEvents, 50);
      filled = page->findChildren<QLabel*>(QStringLiteral("tolmark_reading")).isEmpty();
    }
    std::printf("== %s\ntabs: %s\nopened: %lld ms\n", argv[i], tabs.c_str(),
                static_cast<long long>(opened_ms));
    if (page != nullptr && !filled) std::printf("still reading\n");
    if (page != nullptr) {
      app.processEvents();
      auto* const scroll = page->findChild<QScrollArea*>() ? page->findChild<QScrollArea*>()
                                                           : qobject_cast<QScrollArea*>(page);
      const bool sideways = scroll && scroll->horizontalScrollBar()->maximum() > 0;
      std::printf("scroll: %s\n", sideways ? "yes" : "no");
    }
    std::printf("%s", page != nullptr ? page_text(page).c_str() : "");
  }
  return 0;
}
