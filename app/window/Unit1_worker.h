// SPDX-License-Identifier: MIT
// The window's worker thread: runs the commands off the window's thread and hands their lines
// back; and the echo routine that writes into Memo1 from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include "app/core/Unit1_commands.h"
#include "app/hops/hoprecord.h"
#include "app/settings/runsettings.h"
#include "socket/socketregistry.h"

class QThread;

namespace hopcheck {

class TForm1;

// One command handed to the worker. The window fills the first fields before handing it over
// and reads the rest only after the worker handed it back; Sockets may be stopped from any
// thread meanwhile.
struct TCommandRun {
    TCommandKind Kind = CK_GetHeaders1;  // the command
    std::string Url;
    // What the command runs with.
    std::shared_ptr<const TRunSettings> Settings = std::make_shared<const TRunSettings>();
    // The sockets the command creates on the worker thread.
    TSocketRegistry Sockets;

    // Filled by the worker.
    std::vector<QString> Shown;  // the lines the command wrote, in order, ready for Memo1
    TCommandResult Result;
    bool Stopped = false;            // a stop ended it: Result is a network error with 10053
    bool Failed = false;             // an exception ended it, with the text in Exception
    std::string Exception;
    // The hop records of the command's chain, as far as it got. When a stop made the worker
    // run the command again for its report, they are those of the first run.
    std::vector<THopRecord> Hops;
    std::string FinalUrl;  // the URL the chain reached
    // The command's lines as the twin's standard output has them: each line's CR LFs made LF,
    // each line ended by LF.
    std::string ReportText;

    // While the command runs: the records of its hops that have ended and the URL of the one
    // under way ("" between hops), behind LiveMutex.
    std::mutex LiveMutex;
    std::vector<THopRecord> LiveHops;
    std::string LiveUrl;
};

// The run the calling thread is executing, or null.
TCommandRun* CurrentRun();

// Runs commands one after the other on the thread it was moved to. Submit and TakeEnded
// are called from the window's thread.
class TCommandWorker : public QObject {
    Q_OBJECT

public:
    // AddLine is the line sink every command gets (StatusEcho's routine for the header commands).
    explicit TCommandWorker(TLineSink AddLine);
    ~TCommandWorker() override;

    // Queues Run for the worker thread.
    void Submit(std::shared_ptr<TCommandRun> Run);
    // The runs that ended since the last call, in order.
    std::vector<std::shared_ptr<TCommandRun>> TakeEnded();

signals:
    // A run has ended (emitted on the worker thread).
    void Ended();
    // A run has been queued (emitted on the window's thread).
    void Queued();
    // The running command has begun hop Hop (1-based) of its chain, or ended one; its run's
    // live records tell which (emitted on the worker thread).
    void HopStarted(int Hop);
    void HopEnded();

private slots:
    void RunQueued();

private:
    class THopCounter;
    void Execute(TCommandRun& Run);
    // Runs Run's command with a hop recorder; the records go to Hops, and HopStarted tells of
    // each hop, when Hops is given.
    TCommandResult RunCommand(TCommandRun& Run, std::vector<THopRecord>* Hops);

    const TLineSink addLine_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<TCommandRun>> queue_;
    std::vector<std::shared_ptr<TCommandRun>> ended_;
};

// A worker and the thread it runs on; the thread starts at construction.
class TCommandThread {
public:
    explicit TCommandThread(TLineSink AddLine);
    // Ends the thread when Finish did not (waiting without limit).
    ~TCommandThread();
    TCommandThread(const TCommandThread&) = delete;
    TCommandThread& operator=(const TCommandThread&) = delete;

    TCommandWorker& Worker() { return *worker_; }
    QThread& Thread() { return *thread_; }
    // Asks the thread to end once its queue is done; answers at once.
    void Quit();
    // Ends the thread and releases it, waiting until Deadline; false when the thread is still
    // inside a command then (a name lookup nothing interrupts): it is left to end by itself,
    // with nothing connected to it.
    bool Finish(QDeadlineTimer Deadline);

private:
    QThread* thread_;
    TCommandWorker* worker_;
    bool released_ = false;
};

// The echo routine of the window: a line written while a command runs on the calling thread
// joins that command's lines; otherwise it goes to Memo1 (at once on the window's thread,
// else through the window's event loop). Lines for a window that is gone are dropped.
class TMemoEcho {
public:
    explicit TMemoEcho(TForm1* Window);
    // Writes one line (DisplayLine), or a document's bytes as one (DisplayDocument).
    void Write(const std::string& Line);
    void WriteDocument(const char* Data, size_t Size);
    // Lines written from other threads, in order and ready for Memo1, for the window to add.
    std::vector<QString> TakePending();
    // The window is going: drop every later line.
    void Detach();

private:
    void Add(QString Line);

    std::mutex mutex_;
    TForm1* window_;
    std::vector<QString> pending_;
};

}  // namespace hopcheck
