// Opens the properties dialog for each file the way Dolphin does, and prints
// what a person would read in it: the titles of its tabs on one line, then
// the text of the report's tab laid out as the command-line tool lays out a
// report, read back from the tab's widgets.
//
//   dialog_probe FILE...   (QT_QPA_PLATFORM=offscreen, QT_PLUGIN_PATH set)

#include <KFileItem>
#include <KPropertiesDialog>
#include <QApplication>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTextDocument>
#include <QUrl>
#include <cstdio>

#include "../common/panel.hpp"

namespace {

// What the label shows: its text, or, where the label takes the text for
// markup, what the markup renders as.
std::string label_text(QLayoutItem* item) {
  const auto* const label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
  if (!label) return {};
  const Qt::TextFormat format = label->textFormat();
  if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
    QTextDocument rendered;
    rendered.setHtml(label->text());
    return rendered.toPlainText().toStdString();
  }
  return label->text().toStdString();
}

std::vector<tolmark::desktop::panel_section> shown_sections(QWidget* page) {
  std::vector<tolmark::desktop::panel_section> sections;
  for (QGroupBox* group : page->findChildren<QGroupBox*>()) {
    tolmark::desktop::panel_section& section = sections.emplace_back();
    section.title = group->title().toStdString();
    auto* const form = qobject_cast<QFormLayout*>(group->layout());
    for (int row = 0; form && row < form->rowCount(); ++row) {
      std::string name = label_text(form->itemAt(row, QFormLayout::LabelRole));
      if (!name.empty() && name.back() == ':') name.pop_back();
      std::string value = label_text(form->itemAt(row, QFormLayout::FieldRole));
      if (name.empty())
        section.note = value;
      else
        section.fields.push_back({name, value});
    }
  }
  return sections;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const KFileItem item(QUrl::fromLocalFile(QFile::decodeName(argv[i])));
    KPropertiesDialog dialog(item);
    std::string tabs;
    QWidget* report_page = nullptr;
    // The dialog shows its pages as the tabs of one tab widget.
    for (QTabWidget* tab_widget : dialog.findChildren<QTabWidget*>()) {
      for (int tab = 0; tab < tab_widget->count(); ++tab) {
        const QString title = tab_widget->tabText(tab).remove(QLatin1Char('&'));
        tabs += (tabs.empty() ? "" : ", ") + title.toStdString();
        if (title == QLatin1String("Executable")) report_page = tab_widget->widget(tab);
      }
    }
    std::printf(
        "== %s\ntabs: %s\n%s", argv[i], tabs.c_str(),
        report_page ? tolmark::desktop::readable_text(shown_sections(report_page)).c_str() : "");
  }
  return 0;
}
