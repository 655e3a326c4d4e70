#pragma once

#include <QWidget>

class ApiClient;
class QCheckBox;
class QJsonObject;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QStandardItemModel;
class QTreeView;

// The window's alarm log: a paged, searchable table of the server's alarm
// history, newest first as the server sends it. Each page is one blocking call
// on the GUI thread, made only when the user asks for it (and on first showing).
class AlarmLogView : public QWidget
{
    Q_OBJECT
public:
    // `api` is borrowed from the main window.
    AlarmLogView(ApiClient *api, QWidget *parent);
    ~AlarmLogView() override;

    void reload();
    void go(int delta);
    // Fills the table and the page line from one page document as the server
    // sends it; reload() hands every answer here.
    void showPage(const QJsonObject &document);

protected:
    void showEvent(QShowEvent *event) override;

private:
    ApiClient *api;
    int page = 1;
    bool loaded = false;
    QLineEdit *searchEdit = nullptr;
    QCheckBox *openOnlyBox = nullptr;
    QPushButton *prevButton = nullptr;
    QPushButton *nextButton = nullptr;
    QLabel *pageLabel = nullptr;
    QStandardItemModel *model = nullptr;
    QTreeView *view = nullptr;
};
