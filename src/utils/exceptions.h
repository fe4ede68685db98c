#pragma once

#include <QString>
#include <QVariant>

#include <exception>
#include <string>

namespace zolvi {

// Base of every failure the application raises. what() is the failure's text form,
// exactly as screens and error rules match on it ("Exception: ...", "HttpException: ...").
class Error : public std::exception {
public:
    const char *what() const noexcept override { return m_what.c_str(); }
    // The text form as a QString.
    QString text() const { return QString::fromStdString(m_what); }
    // The message without the type's prefix.
    const QString &message() const { return m_message; }

protected:
    Error(const QString &prefix, QString message)
        : m_message(std::move(message))
        , m_what((prefix + m_message).toStdString())
    {
    }

private:
    QString m_message;
    std::string m_what;
};

// A generic failure carrying a message: "Exception: <message>".
class Exception : public Error {
public:
    explicit Exception(QString message)
        : Error(QStringLiteral("Exception: "), std::move(message))
    {
    }
};

// "HttpException: <message>"
class HttpException : public Error {
public:
    explicit HttpException(QString message)
        : Error(QStringLiteral("HttpException: "), std::move(message))
    {
    }
};

// An operation that is not supported or not set up: "Unsupported operation: <message>".
class UnsupportedError : public Error {
public:
    explicit UnsupportedError(QString message)
        : Error(QStringLiteral("Unsupported operation: "), std::move(message))
    {
    }
};

// An object used in a state that does not allow it: "Bad state: <message>".
class StateError : public Error {
public:
    explicit StateError(QString message)
        : Error(QStringLiteral("Bad state: "), std::move(message))
    {
    }
};

// Text that does not have the expected format: "FormatException: <message>".
class FormatException : public Error {
public:
    explicit FormatException(QString message)
        : Error(QStringLiteral("FormatException: "), std::move(message))
    {
    }
};

// A value of the wrong type where a record is read; the text form is the message alone.
class TypeError : public Error {
public:
    explicit TypeError(QString message)
        : Error(QString(), std::move(message))
    {
    }
};

// "Invalid argument(s): <message>"
class ArgumentError : public Error {
public:
    explicit ArgumentError(QString message)
        : Error(QStringLiteral("Invalid argument(s): "), std::move(message))
    {
    }
};

// A file-system failure: "FileSystemException: <message>, path = '<path>'".
class FileSystemException : public Error {
public:
    FileSystemException(QString message, QString path)
        : Error(QStringLiteral("FileSystemException: "),
                std::move(message) + QStringLiteral(", path = '") + path + QLatin1Char('\''))
        , m_path(std::move(path))
    {
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// An error answer of a method channel:
// "PlatformException(<code>, <message>, <details>, null)".
class PlatformException : public Error {
public:
    PlatformException(QString code, QString message, QVariant details = {})
        : Error(QStringLiteral("PlatformException("),
                code + QStringLiteral(", ") + (message.isNull() ? QStringLiteral("null") : message)
                    + QStringLiteral(", ") + (details.isValid() ? details.toString() : QStringLiteral("null"))
                    + QStringLiteral(", null)"))
        , m_code(std::move(code))
        , m_platformMessage(std::move(message))
        , m_details(std::move(details))
    {
    }
    const QString &code() const { return m_code; }
    const QString &platformMessage() const { return m_platformMessage; }
    const QVariant &details() const { return m_details; }

private:
    QString m_code;
    QString m_platformMessage;
    QVariant m_details;
};

// A channel call that no handler answered:
// "MissingPluginException(No implementation found for method <m> on channel <c>)".
class MissingPluginException : public Error {
public:
    MissingPluginException(const QString &method, const QString &channel)
        : Error(QStringLiteral("MissingPluginException("),
                QStringLiteral("No implementation found for method ") + method + QStringLiteral(" on channel ")
                    + channel + QLatin1Char(')'))
    {
    }
};

// The text form of any exception: what() for ours and for standard ones.
QString errorText(const std::exception &e);
// The text form of the exception being handled; call only inside a catch block.
QString currentErrorText();
// The exception's class name as written in code, without its namespace ("SocketException"),
// for diagnostic lines.
QString typeName(const std::exception &e);

} // namespace zolvi
