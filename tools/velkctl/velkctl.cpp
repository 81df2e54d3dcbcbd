// velkctl: a command-line controller of the commands port. It connects (with
// retries), sends each command with its typed values on one connection, and
// prints each reply as one line: "<command> <result> [value ...]".
//
//   velkctl --port 6100 4 i16:0 i16:0 i32:0 i16:0 u32:0 text249: ";" 6 i32:0
//   velkctl --port 6100 - < script      (one command per line)
//   velkctl --port 6100 --add-boards-of project/.merovix/settings.xml -
//       (first adds the project's active boards, in its order)
//
// Command 27 has no reply: "27 sent" is printed. Exit status: 0 when every
// command was answered, 1 for a usage error, 2 when the connection failed.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ProjectBoards.h"
#include "ValueText.h"
#include "velkcontroller/client.h"

namespace {

constexpr uint16_t kDisconnect = 27;

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    long connectTimeoutMs = 5000;
    long replyTimeoutMs = 30000;
    bool fromStdin = false;
    std::string projectSettings; // its active boards are added first
    std::vector<std::vector<std::string>> commands;
};

int usage(const std::string &why) {
    std::cerr << "velkctl: " << why << "\n"
              << "usage: velkctl [--host H] --port P [--connect-timeout MS] [--reply-timeout MS]\n"
              << "               COMMAND [TYPE:VALUE ...] [\";\" COMMAND [TYPE:VALUE ...]] ...\n"
              << "       velkctl ... -   (commands from standard input, one per line)\n"
              << "       velkctl ... --add-boards-of SETTINGS ...   (a project's active boards first)\n";
    return 1;
}

bool parseOptions(int argc, char **argv, Options &o, std::string &error) {
    std::vector<std::string> current;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasNext = i + 1 < argc;
        if (current.empty() && arg == "--host" && hasNext) {
            o.host = argv[++i];
        } else if (current.empty() && arg == "--port" && hasNext) {
            o.port = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (current.empty() && arg == "--connect-timeout" && hasNext) {
            o.connectTimeoutMs = std::strtol(argv[++i], nullptr, 10);
        } else if (current.empty() && arg == "--reply-timeout" && hasNext) {
            o.replyTimeoutMs = std::strtol(argv[++i], nullptr, 10);
        } else if (current.empty() && arg == "--add-boards-of" && hasNext) {
            o.projectSettings = argv[++i];
        } else if (current.empty() && arg == "-") {
            o.fromStdin = true;
        } else if (arg == ";") {
            if (!current.empty())
                o.commands.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(arg);
        }
    }
    if (!current.empty())
        o.commands.push_back(std::move(current));
    if (o.port == 0)
        error = "a commands port is required";
    else if (o.commands.empty() && !o.fromStdin && o.projectSettings.empty())
        error = "no command given";
    return error.empty();
}

struct Request {
    uint16_t command = 0;
    std::vector<velk::controller::Value> values;
};

// The request a command's words name; false after a usage message.
bool parseRequest(const std::vector<std::string> &words, Request &request) {
    char *end = nullptr;
    const unsigned long code = std::strtoul(words[0].c_str(), &end, 10);
    if (*end != '\0' || code > 0xFFFF) {
        std::cerr << "velkctl: '" << words[0] << "' is not a command code\n";
        return false;
    }
    request.command = static_cast<uint16_t>(code);
    for (size_t i = 1; i < words.size(); ++i) {
        std::string error;
        auto value = velk::ctl::parseValue(words[i], error);
        if (!value) {
            std::cerr << "velkctl: " << error << "\n";
            return false;
        }
        request.values.push_back(std::move(*value));
    }
    return true;
}

// Sends one request and prints its reply; false when the connection failed.
bool run(velk::controller::Client &client, const Request &request) {
    if (request.command == kDisconnect) {
        if (!client.send(request.command, request.values))
            return false;
        std::cout << request.command << " sent" << std::endl;
        return true;
    }
    auto reply = client.call(request.command, request.values);
    if (!reply)
        return false;
    std::cout << request.command << ' ' << reply->result;
    for (const auto &v : reply->values)
        std::cout << ' ' << velk::ctl::formatValue(v);
    std::cout << std::endl;
    return true;
}

std::vector<std::string> splitWords(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return usage(error);
    if (!options.projectSettings.empty()) {
        const auto boards = velk::ctl::activeProjectBoards(options.projectSettings, error);
        if (!boards)
            return usage(error);
        options.commands.insert(options.commands.begin(), boards->size(), {});
        for (size_t i = 0; i < boards->size(); ++i)
            options.commands[i] = velk::ctl::addBoardWords((*boards)[i]);
    }
    // Every command of the command line is checked before anything is sent.
    std::vector<Request> requests(options.commands.size());
    for (size_t i = 0; i < requests.size(); ++i)
        if (!parseRequest(options.commands[i], requests[i]))
            return 1;
    velk::controller::Client client;
    if (!client.connect(options.host, options.port,
                        std::chrono::milliseconds(options.connectTimeoutMs))) {
        std::cerr << "velkctl: " << client.lastError() << "\n";
        return 2;
    }
    client.setReplyTimeout(std::chrono::milliseconds(options.replyTimeoutMs));
    auto send = [&](const Request &request) {
        if (run(client, request))
            return true;
        std::cerr << "velkctl: " << client.lastError() << "\n";
        return false;
    };
    for (const auto &request : requests)
        if (!send(request))
            return 2;
    if (!options.fromStdin)
        return 0;
    for (std::string line; std::getline(std::cin, line);) {
        const auto words = splitWords(line);
        Request request;
        if (words.empty())
            continue;
        if (!parseRequest(words, request))
            return 1;
        if (!send(request))
            return 2;
    }
    return 0;
}
