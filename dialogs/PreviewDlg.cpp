/*
 * Builds and runs the window that shows what a run would change before it is made. DoModal()
 * starts RunPreview on the worker, and a Poster turns its callbacks into posted calls to AddFile
 * and ShowProgress, so the file list, the totals and the widgets are touched in the window's
 * thread alone. Each list item carries the index of its entry in m_files; selecting one puts that
 * entry's diff in the lower pane, where DiffHighlighter colours it. When the worker's task ends,
 * Finish writes the closing figures and decides whether Run may be pressed. The task reads the
 * window's members, so done() and the destructor both stop and join it first.
 */
#include "dialogs/PreviewDlg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/BackupHistory.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/base/RunInterrupted.h"
#include "res/Resource.h"

namespace mirevo {

namespace {

QString Grouped(std::uint64_t n) { return QString::fromStdString(GroupDigits(n)); }

// Where the preview's size is kept, beside the backups under the state directory; empty when no
// state directory is known.
QString SizeFile() {
  // Held in a local because the view taken from it below may point into its bytes until they are
  // converted.
  const std::string backups = BackupHistoryRoot();
  if (backups.empty()) return {};
  const std::string_view state = SplitLastComponent(backups).directory;
  // The size goes along with the pointer, as a view need not end in a null byte.
  return QString::fromLocal8Bit(state.data(), static_cast<qsizetype>(state.size())) +
         QStringLiteral("/preview.ini");
}

QSize KeptSize() {
  const QString file = SizeFile();
  if (file.isEmpty()) return {};
  // A file or key that is not there gives an invalid size, as the empty return above does, and the
  // constructor then stays with its own size.
  return QSettings(file, QSettings::IniFormat).value(QStringLiteral("size")).toSize();
}

void KeepSize(const QSize& size) {
  const QString file = SizeFile();
  // A size equal to the one stored is not written again, so the settings file is touched only for
  // a real change.
  if (file.isEmpty() || size == KeptSize()) return;
  QSettings settings(file, QSettings::IniFormat);
  settings.setValue(QStringLiteral("size"), size);
}

QString Shown(const std::string& bytes) {
  return QString::fromLocal8Bit(SanitizeForDisplay(bytes));
}

// Enough tint to tell the lines apart, little enough that the text keeps its contrast; the
// changed bytes within a line half as much again.
QColor Tinted(const QPalette& palette, const QColor& tint, double share = 0.28) {
  // Each channel moves from the base towards the tint by `share`. On a white base, green (0, 200,
  // 0) at 0.28 gives about (184, 240, 184); on a black one about (0, 56, 0), so one tint serves
  // light and dark palettes.
  const QColor base = palette.color(QPalette::Base);
  return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - share) + tint.redF() * share),
                          static_cast<float>(base.greenF() * (1 - share) + tint.greenF() * share),
                          static_cast<float>(base.blueF() * (1 - share) + tint.blueF() * share));
}

bool IsChangeLine(const QString& text, QChar mark) {
  // Three marks in a row are a file heading: with '+', "+a" and "++a" count as changes and "+++ a"
  // does not. Partner relies on this to end a row of changes at a heading.
  return text.startsWith(mark) && !text.startsWith(QString(3, mark));
}

// Past this many lines in a row of removed and added ones, lines are tinted whole only.
constexpr int kLongestChange = 200;

// Colours each line from its own text and from its neighbours in the document. That works because
// the view is read-only and ShowSelected replaces the text as a whole: a neighbour does not change
// later without the line being highlighted again.
class DiffHighlighter : public QSyntaxHighlighter {
 public:
  explicit DiffHighlighter(QTextDocument* document, const QPalette& palette)
      : QSyntaxHighlighter(document) {
    m_added.setBackground(AddedLineColor(palette));
    m_removed.setBackground(RemovedLineColor(palette));
    m_addedBytes.setBackground(AddedBytesColor(palette));
    m_removedBytes.setBackground(RemovedBytesColor(palette));
    m_head.setFontWeight(QFont::Bold);
  }

 protected:
  void highlightBlock(const QString& text) override {
    // File headings and hunk heads are set bold and left untinted; nothing below applies to them.
    if (text.startsWith(QLatin1String("+++")) || text.startsWith(QLatin1String("---")) ||
        text.startsWith(QLatin1String("@@"))) {
      setFormat(0, static_cast<int>(text.size()), m_head);
      return;
    }
    const bool added = IsChangeLine(text, QLatin1Char('+'));
    if (!added && !IsChangeLine(text, QLatin1Char('-'))) return;
    setFormat(0, static_cast<int>(text.size()), added ? m_added : m_removed);
    const QString other = Partner(added);
    // Null means there is no line to compare with, and the line keeps the plain tint just given to
    // it. A partner found is not null, since it holds at least its mark.
    if (other.isNull()) return;
    // The bytes that differ from the line it replaces or that replaces it, from the first that
    // differs to the last, the mark left out.
    const qsizetype length = text.size();
    const qsizetype otherLength = other.size();
    // Starts past the mark, which differs between the two lines and would end the comparison at
    // once. For "-int a = 1;" and "+int a = 2;" the prefix ends at 9 and the suffix is 1, so just
    // the digit gets the stronger tint.
    qsizetype prefix = 1;
    while (prefix < length && prefix < otherLength && text[prefix] == other[prefix]) ++prefix;
    qsizetype suffix = 0;
    // Both limits keep the suffix from running into the prefix, so no character is counted twice.
    // For "-aa" and "+aaa" the prefix reaches 3, the end of the removed line, and the suffix has
    // to stay 0.
    while (suffix < length - prefix && suffix < otherLength - prefix &&
           text[length - 1 - suffix] == other[otherLength - 1 - suffix]) {
      ++suffix;
    }
    // With the same two lines, one character is left in the added line and none in the removed
    // one, which then keeps its whole-line tint only. The format set here replaces that tint over
    // its range.
    if (length - prefix - suffix > 0) {
      setFormat(static_cast<int>(prefix), static_cast<int>(length - prefix - suffix),
                added ? m_addedBytes : m_removedBytes);
    }
  }

 private:
  // The line of the other kind at the same place in this row of removed and added lines (the
  // n-th added line pairs with the n-th removed one), or a null string.
  QString Partner(bool added) const {
    const auto isChange = [](const QTextBlock& block) {
      const QString line = block.text();
      return IsChangeLine(line, QLatin1Char('+')) || IsChangeLine(line, QLatin1Char('-'));
    };
    // Walks back to the first line of the row. This is done anew for each line highlighted, so
    // without the limit a very long row would cost time in the square of its length.
    QTextBlock first = currentBlock();
    for (int i = 0; i < kLongestChange && first.previous().isValid() && isChange(first.previous());
         ++i) {
      first = first.previous();
    }
    // Still a change line above after the full walk: the row is over the limit.
    if (first.previous().isValid() && isChange(first.previous())) return {};
    int index = -1;
    QStringList removed, addedLines;
    int seen = 0;
    for (QTextBlock block = first; block.isValid() && isChange(block); block = block.next()) {
      // The walk back sees only the lines above this one, so the whole row is counted here. A row
      // of 200 lines is still paired; one of 201 is not.
      if (++seen > kLongestChange) return {};
      const bool plus = block.text().startsWith(QLatin1Char('+'));
      // Read before the line is appended, so it is the line's place among its own kind, counted
      // from 0.
      if (block == currentBlock()) index = static_cast<int>((plus ? addedLines : removed).size());
      (plus ? addedLines : removed) << block.text();
    }
    const QStringList& others = added ? removed : addedLines;
    // With two removed lines and one added, the first removed line pairs with the added one; the
    // second has index 1 in a list of one and gets a null string.
    return index >= 0 && index < others.size() ? others[index] : QString();
  }

  QTextCharFormat m_added, m_removed, m_addedBytes, m_removedBytes, m_head;
};

// Posts each finding to the window's thread; a file that stays as it is is only counted, and
// the count is posted now and then so a large tree does not flood the window.
class Poster : public PreviewObserver {
 public:
  Poster(const RunWorker& worker, std::function<void(PreviewFile)> add,
         std::function<void(std::size_t, std::size_t)> progress)
      : m_worker(worker), m_add(std::move(add)), m_progress(std::move(progress)) {}

  void OnPreviewStart(std::size_t fileCount) override {
    // Kept because each later progress post sends the total along with the count.
    m_total = fileCount;
    Progress(0);
  }
  void OnPreviewFile(const PreviewFile& file, std::size_t done) override {
    // The closure holds copies of the finding and of the callback: it runs later, when the
    // caller's `file` and this Poster, a local of the worker's task, may be gone.
    m_worker.Post([add = m_add, file] { add(file); });
    Progress(done);
  }
  void OnPreviewProgress(std::size_t done) override {
    // A count of 255 posts nothing, 256 does. Files listed by OnPreviewFile post their count
    // whatever it is.
    if (done % 256 == 0) Progress(done);
  }

 private:
  void Progress(std::size_t done) {
    m_worker.Post([progress = m_progress, done, total = m_total] { progress(done, total); });
  }

  const RunWorker& m_worker;
  std::function<void(PreviewFile)> m_add;
  std::function<void(std::size_t, std::size_t)> m_progress;
  std::size_t m_total = 0;
};

}  // namespace

QColor AddedLineColor(const QPalette& palette) { return Tinted(palette, QColor(0, 200, 0)); }
QColor RemovedLineColor(const QPalette& palette) { return Tinted(palette, QColor(230, 0, 0)); }
QColor AddedBytesColor(const QPalette& palette) { return Tinted(palette, QColor(0, 200, 0), 0.42); }
QColor RemovedBytesColor(const QPalette& palette) {
  return Tinted(palette, QColor(230, 0, 0), 0.42);
}

CPreviewDlg::CPreviewDlg(const RunParameters& parameters, const PairList& pairs, QWidget* parent)
    : QDialog(parent), m_parameters(parameters), m_pairs(pairs), m_worker(this) {
  setWindowTitle(QStringLiteral("Preview"));
  // CustomizeWindowHint drops the default title bar hints, so each one wanted has to be named.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMaximizeButtonHint);
  // Taken once, so the dry run and the names in the list go by the same directory. If it can't be
  // read, the root stands in and the window still opens.
  try {
    m_workingDir = CurrentDirectory();
  } catch (const FileError&) {
    m_workingDir = "/";
  }
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("previewStatus"));
  // File names and error texts are shown here; as plain text, a name that looks like markup
  // appears as it is.
  m_status->setTextFormat(Qt::PlainText);
  m_status->setWordWrap(true);
  // Before the files: a warning may mean that the pairs do not say what was meant.
  m_warnings = new QPlainTextEdit(this);
  m_warnings->setObjectName(QStringLiteral("pairWarnings"));
  m_warnings->setReadOnly(true);
  m_warnings->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_warnings->setAccessibleName(QStringLiteral("Warnings about the pair file"));
  QString warned;
  for (const PairFileWarning& warning : pairs.warnings) {
    warned += QString::fromLocal8Bit(PairFileWarningText(m_parameters.pairFile, warning)) +
              QLatin1Char('\n');
  }
  if (!warned.isEmpty()) {
    warned.prepend(pairs.warnings.size() == 1
                       ? QStringLiteral("The pair file gave a warning; its pairs are taken as "
                                        "they read all the same:\n")
                       : QStringLiteral("The pair file gave %1 warnings; its pairs are taken as "
                                        "they read all the same:\n")
                             .arg(QString::fromStdString(GroupDigits(pairs.warnings.size()))));
  }
  m_warnings->setPlainText(warned.trimmed());
  m_warnings->setVisible(!warned.isEmpty());
  {
    const QFontMetrics lines(m_warnings->font());
    // The heading and up to four warnings, with room for one of them to wrap; more scroll.
    const int shown = static_cast<int>(std::min<std::size_t>(pairs.warnings.size() + 2, 6));
    // One warning gives a height of 3 lines, two give 4, and four or more give 6, plus the frame
    // and the document margin at top and bottom.
    m_warnings->setFixedHeight(lines.lineSpacing() * shown + 2 * m_warnings->frameWidth() +
                               static_cast<int>(2 * m_warnings->document()->documentMargin()));
  }
  m_list = new QTreeWidget(this);
  m_list->setHeaderLabels(
      {QStringLiteral("File"), QStringLiteral("Replacements"), QStringLiteral("Refused because")});
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setAllColumnsShowFocus(true);
  m_list->header()->setStretchLastSection(true);
  m_diff = new QPlainTextEdit(this);
  m_diff->setReadOnly(true);
  m_diff->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_diff->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  m_diff->setPlaceholderText(QStringLiteral("Select a file to see its changes."));
  // The document is its parent and deletes it, so no pointer is kept.
  new DiffHighlighter(m_diff->document(), m_diff->palette());
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(m_list);
  split->addWidget(m_diff);
  split->setStretchFactor(1, 2);
  split->setChildrenCollapsible(false);

  m_stopButton = new QPushButton(QStringLiteral("&Stop"), this);
  m_run = new QPushButton(QStringLiteral("&Run"), this);
  m_back = new QPushButton(QStringLiteral("&Back"), this);
  // Stays off until Finish has seen how the dry run ended.
  m_run->setEnabled(false);
  for (QPushButton* button : {m_stopButton, m_run, m_back}) button->setAutoDefault(true);
  // Enter with no button focused goes back rather than starting a run that rewrites files.
  m_back->setDefault(true);
  connect(m_stopButton, &QPushButton::clicked, this, [this] {
    // Only asks: the window stays open, and Finish reports the stop once the task has ended.
    m_worker.RequestStop();
    m_stopButton->setEnabled(false);
  });
  connect(m_run, &QPushButton::clicked, this, [this] { done(res::IDOK); });
  connect(m_back, &QPushButton::clicked, this, [this] { done(res::IDCANCEL); });
  connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_stopButton);
  buttons->addStretch(1);
  buttons->addWidget(m_run);
  buttons->addWidget(m_back);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_warnings);
  layout->addWidget(m_status);
  layout->addWidget(split, 1);
  layout->addLayout(buttons);
  setTabOrder(m_warnings, m_list);
  setTabOrder(m_list, m_diff);
  setTabOrder(m_diff, m_stopButton);
  setTabOrder(m_stopButton, m_run);
  setTabOrder(m_run, m_back);
  const QFontMetrics metrics(font());
  resize(metrics.averageCharWidth() * 100, metrics.height() * 34);
  setSizeGripEnabled(true);
  // The size the user last gave it, within the screen.
  const QSize kept = KeptSize();
  if (kept.isValid()) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen != nullptr ? screen->availableSize() : kept;
    // Cut to the screen first, then raised to the layout's minimum, so the minimum wins where the
    // two conflict. A kept 3000x900 on a screen with 1920x1080 free opens at 1920x900.
    resize(kept.boundedTo(room).expandedTo(minimumSizeHint()));
  }
  // Taken after both resizes: a kept size that was cut to fit this screen must not look to done()
  // like one the user chose.
  m_openedAt = size();
}

CPreviewDlg::~CPreviewDlg() {
  // For a window destroyed without done(): the task holds `this`, so it must have ended before any
  // member goes.
  m_worker.RequestStop();
  m_worker.Join();
}

int CPreviewDlg::DoModal() {
  Start();
  m_list->setFocus(Qt::OtherFocusReason);
  return exec();
}

void CPreviewDlg::Start() {
  m_status->setText(QStringLiteral("Looking through the files..."));
  // The first function is the task, which reads m_parameters, m_pairs and m_workingDir on the
  // worker's thread; that needs no lock, as nothing changes them after the constructor. The second
  // receives what the task threw, or null.
  m_worker.Start(
      [this](const std::atomic<bool>& stop) {
        Poster poster(
            m_worker, [this](const PreviewFile& file) { AddFile(file); },
            [this](std::size_t done, std::size_t total) {
              // Set in the posted call, not by the task, so m_total is used by one thread only.
              m_total = total;
              ShowProgress(done);
            });
        RunPreview(m_parameters, m_pairs, m_workingDir, poster, &stop);
      },
      [this](const std::exception_ptr& error) {
        QString note;
        try {
          // A null error means the dry run went through; the note then stays empty. The handler
          // for std::exception stands last so that it can't take what the ones above are for.
          if (error) std::rethrow_exception(error);
        } catch (const FileError& failure) {
          note = QStringLiteral("The preview stopped: %1").arg(Shown(failure.what()));
        } catch (const RunInterrupted&) {
          note = QStringLiteral("Stopped: the list shows the files looked at so far.");
        } catch (const std::exception& other) {
          note = QStringLiteral("The preview stopped: %1").arg(Shown(other.what()));
        }
        Finish(note);
      });
}

void CPreviewDlg::done(int result) {
  // Nothing of the dry run may outlive the window.
  m_worker.RequestStop();
  // The stop request has to come before this, or closing the window would wait for the whole dry
  // run.
  m_worker.Join();
  // Only a size the user gave it: one the window opened at may suit only this font.
  if (size() != m_openedAt) KeepSize(size());
  QDialog::done(result);
}

void CPreviewDlg::AddFile(const PreviewFile& file) {
  m_files.push_back(file);
  std::uint64_t total = 0;
  QString perPair;
  // Entry i of the counts belongs to pair i. Counts 3, 0 and 2 for the search strings a, b and c
  // give "5: 'a' 3, 'c' 2" in the list.
  for (std::size_t i = 0; i < file.replacements.size() && i < m_pairs.size(); ++i) {
    total += file.replacements[i];
    if (file.replacements[i] == 0) continue;
    if (!perPair.isEmpty()) perPair += QStringLiteral(", ");
    // Both values go in through one arg() call, so a search string that itself holds "%2" is not
    // filled in.
    perPair += QStringLiteral("'%1' %2").arg(Shown(m_pairs.searchStrings[i]),
                                             Grouped(file.replacements[i]));
  }
  if (file.refusal.empty()) {
    // Only files that would change count here; Finish gives these sums as the replacements and as
    // the space the originals take.
    m_replacements += total;
    m_changedBytes += file.size;
  } else {
    ++m_refused;
  }
  auto* item = new QTreeWidgetItem(m_list);
  // Named as the run names files; the tool tip has the whole path.
  item->setText(0, Shown(DisplayPath(file.path, m_workingDir)));
  item->setToolTip(0, Shown(file.path));
  item->setText(1, file.replacements.empty()
                       ? QString()
                       : QStringLiteral("%1: %2").arg(Grouped(total), perPair));
  item->setText(2, Shown(file.refusal));
  // The index stays right because m_files only grows.
  item->setData(0, Qt::UserRole, static_cast<qulonglong>(m_files.size() - 1));
  // Makes the first file's diff appear without a click. It calls ShowSelected at once, so the
  // entry in m_files and the item's index must both be in place before it.
  if (m_list->currentItem() == nullptr) m_list->setCurrentItem(item);
  // Fitting the columns measures rows, so it stops after 50 files; from then on the widths stay
  // put while the list grows.
  if (m_files.size() <= 50) {
    m_list->resizeColumnToContents(0);
    m_list->resizeColumnToContents(1);
  }
}

void CPreviewDlg::ShowProgress(std::size_t done) {
  // A count arriving after Finish must not overwrite the closing text.
  if (m_finished) return;
  m_status->setText(
      QStringLiteral("Looking through the files: %1 of %2").arg(Grouped(done), Grouped(m_total)));
}

void CPreviewDlg::Finish(const QString& note) {
  m_finished = true;
  m_stopButton->setEnabled(false);
  // Each entry is either a change or a refusal, and m_refused rises once per refused entry, so
  // this can't go below zero.
  const std::size_t changed = m_files.size() - m_refused;
  QString text = QString::fromStdString(PreviewSummary(m_replacements, changed, m_refused));
  text += QStringLiteral(" (%1 looked at).")
              .arg(QString::fromStdString(CountOf(m_total, "file", "files")));
  if (!m_backupPlace.isEmpty() && changed > 0) {
    // Written in units of 1024 with one decimal: 1536 bytes read "1.5 KiB".
    text += QStringLiteral(" Keeping their originals takes %1, in %2.")
                .arg(QLocale::c().formattedDataSize(static_cast<qint64>(m_changedBytes), 1,
                                                    QLocale::DataSizeIecFormat),
                     m_backupPlace);
  }
  if (!note.isEmpty()) text = note + QLatin1Char('\n') + text;
  if (m_pairs.empty()) text = QStringLiteral("The pair file holds no pairs: nothing would change.");
  m_status->setText(text);
  // A dry run that was complete or stopped by the user allows the run; one that failed does not.
  // The test goes by the opening words of the notes set in Start, so the two must be changed
  // together.
  m_run->setEnabled(note.isEmpty() || !note.startsWith(QStringLiteral("The preview stopped")));
}

void CPreviewDlg::ShowSelected() {
  QTreeWidgetItem* item = m_list->currentItem();
  if (item == nullptr) {
    m_diff->clear();
    return;
  }
  const auto index = static_cast<std::size_t>(item->data(0, Qt::UserRole).toULongLong());
  if (index >= m_files.size()) return;
  const PreviewFile& file = m_files[index];
  QString text;
  if (!file.refusal.empty()) {
    text = QStringLiteral("The run would refuse this file: %1\n\n").arg(Shown(file.refusal));
  }
  text += QString::fromLocal8Bit(file.diff.data(), static_cast<qsizetype>(file.diff.size()));
  m_diff->setPlainText(text);
}

}  // namespace mirevo
