#pragma once

#include "frame/setup_page.h"
#include "platform/adminrun.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class CCompData;
class CGroupProcess;
class CSetupLogEcho;
class QLabel;
class QTextEdit;
class QVBoxLayout;
struct CInstallParameters;

// The page of template "install": works out what a run deletes, has the user confirm it, checks
// write access, writes "sm_parameters.sh" and runs the fetched unpack script with it, directly or
// with administrator rights, following its log and its standard error in the log view.
class CSetupInstPage : public CSetupPage {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupInstPage)

public:
    CSetupInstPage(int* runMode, QObject* parent);
    ~CSetupInstPage() override;

    void setupPage() override;
    int pageID() override;
    bool readSetupTask(const QDomElement& page) override;

    void setComponents(QList<CCompData*> list);
    void setModGlobEnv(bool on);
    void setTmpDirectory(QString dir);
    void setDestDirectory(QString dir);
    void setCoreDirectory(QString dir);
    void setSetupData(bool write, QMap<QString, QByteArray>& setupData, QMap<QString, QString>& setupFiles);
    // Writes the unpack script and program into the temporary directory, where the run takes them.
    void writeSetupFiles(QMap<QString, QByteArray>& setupData, QMap<QString, QString>& setupFiles);
    // The package files lie in dir, not in the temporary directory (a local distribution that
    // cannot be written): each run links them into it. Empty: they lie in the temporary directory.
    void setPackageDirectory(const QString& dir);
    void setDirLists();

    void startInstallation(QLabel* statusLabel, bool expert, bool verbose);
    void stopInstallation();
    // The unpack script (or the request for the rights to run it) is under way.
    bool isRunning() const;
    // A run has started the unpack script, so that what it unpacked may be in the destination.
    bool mayHaveUnpacked() const { return unpackStarted; }
    // The last run ended with only Finish left: a success, or the "Close" end.
    bool hasEnded() const { return runEnded; }
    void clear_temporary_files(QMap<QString, QString>& setupFiles);

    // Keeps the outermost paths of paths tagged with tag; work is shared by the calls of one merge.
    static void mergeDelPaths(QStringList& paths, QStringList& work, const QString& tag);

    QString tmpDir;
    QString destDir;
    QString coreDir;
    QString unpackScript;
    QString unpackExe;
    QString taskMessage;

signals:
    void setInstBtnText(QString installButtonText);
    void activateVbCheckBox(bool activate);
    void finishAsClose(bool keep_tmp);

protected slots:
    void go();
    void finishInstallation();
    void cancelInstallation();
    void closeInstallation(bool keep_tmp);
    void readProcessStderr();
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void displayLogFile(QString line);
    void openComponentUrl();

private slots:
    void processError(QProcess::ProcessError error);

private:
    QString getSetupScript(bool write, const QString& key, QMap<QString, QByteArray>& setupData,
        QMap<QString, QString>& setupFiles);
    static void writeSetupDataFile(const QString& path, const QByteArray& bytes);

    // The steps of one run.
    bool isFreshInstallation() const;
    // The name of a component to install whose files are not on the server; empty when none.
    QString componentWithoutFiles() const;
    void deletionCandidates(bool fresh, QStringList& mustDelete, QStringList& mayDelete) const;
    bool confirmDeletions(
        bool fresh, QStringList& mustDelete, QStringList& mayDelete, QStringList& deletions);
    QStringList directoriesToCheck(const QStringList& deletions) const;
    bool needsAdministrator(const QStringList& checkList);
    CInstallParameters parameters(bool elevated, const QStringList& deletions) const;
    bool writeParameters(const CInstallParameters& parameters);
    // The package files of the components to install, linked from the package directory into
    // the temporary directory where the unpack script looks for them; false after a log line.
    bool linkPackageFiles();
    void startProcess(bool elevated);
    adminrun::Files elevatedFiles() const;
    void followRunDirectory(const QString& directory);
    QString installationDirectory() const;

    void scanRcFiles();
    void editRcFile(QString dir, QString rcName, QString command, QString kind);

    void appendLog(const QString& text);
    void showStatus(const QString& text);
    void showFinishOnly(const QString& status);

    // Whether some component is to be installed or removed.
    bool hasChanges() const;
    // An elevated run that never had its rights: interrupted, ready for a new run or another folder.
    // askable: someone may grant them on another request.
    void rightsNotObtained(bool askable);
    // Stops the run and leaves the page ready for another, with status on the status line.
    void stopRun(const QString& status);
    // Whether some chosen component is not installed yet.
    bool installsSomething() const;
    // Ends the unpack script with everything it started; false when some of it is out of reach.
    bool endRun();

    CGroupProcess* process = nullptr;
    QVBoxLayout* layout = nullptr;
    QLabel* titleLabel = nullptr;
    QTextEdit* logView = nullptr;
    QLabel* statusLabel = nullptr;
    QList<CCompData*> components;
    QString modGlobEnv = QStringLiteral("no");
    // Gone once the run's temporary files are: it follows the log among them.
    std::unique_ptr<CSetupLogEcho> logEcho;
    bool interrupted = false;
    bool verbose = false;
    bool expertRun = false;
    QString stderrText;
    // The own directory of a run with administrator rights as its shell named it; empty in a
    // direct run and until then.
    QString runDirectory;
    bool fromServer = false;
    QString packageDir;

    bool usingOsascript = false;
    bool shellMessageReceived = false;
    // The rights layer reported that the rights were not had: declined, or nobody to ask.
    bool requestDeclined = false;
    // Of those, nobody can be asked for the rights here: asking again cannot help.
    bool nobodyToAsk = false;
    // Web pages open at quit only after a run was started from this page.
    bool runStarted = false;
    bool unpackStarted = false;
    bool runEnded = false;
};
