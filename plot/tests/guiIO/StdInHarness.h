#pragma once

// Feeds bytes to a StdInThread through a pipe and records every signal it
// emits, by signal name, with the arguments of each emission.

#include "guiIO/StdInThread.h"

#include <QMap>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QVariantList>

#include <memory>
#include <vector>

class SignalRecorder {
public:
    explicit SignalRecorder(StdInThread &reader) {
        const QMetaObject *meta = reader.metaObject();
        for (int i = QThread::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                spies.emplace_back(QString::fromLatin1(method.name()),
                                   std::make_unique<QSignalSpy>(&reader, method));
        }
    }

    // Every signal that was emitted, with the argument lists of its emissions.
    QMap<QString, QList<QVariantList>> emitted() const {
        QMap<QString, QList<QVariantList>> result;
        for (const auto &[name, spy] : spies)
            for (const QVariantList &arguments : *spy)
                result[name].append(arguments);
        return result;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
};

// Runs a reader over `input` (then the end of input) and returns its signals.
QMap<QString, QList<QVariantList>> feedLines(const QByteArray &input);
