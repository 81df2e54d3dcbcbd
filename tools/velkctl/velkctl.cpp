// velkctl: a command-line controller of the commands port. It connects (with
// retries), sends each command with its typed values on one connection, and
// prints each reply as one line: "<command> <result> [value ...]".
//
//   velkctl --port 6100 4 i16:0 i16:0 i32:0 i16:0 u32:0 text249: ";" 6 i32:0
//   velkctl --port 6100 - < script      (one command per line)
//
// Command 27 has no reply: "27 sent" is printed. Exit status: 0 when every
// command was answered, 1 for a usage error, 2 when the connection failed.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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
    std::vector<std::vector<std::string>> commands;
};

int usage(const std::string &why) {
    std::cerr << "velkctl: " << why << "\n"
              << "usage: velkctl [--host H] --port P [--connect-timeout MS] [--reply-timeout MS]\n"
              << "               COMMAND [TYPE:VALUE ...] [\";\" COMMAND [TYPE:VALUE ...]] ...\n"
              << "       velkctl ... -   (commands from standard input, one per line)\n";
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
    else if (o.commands.empty() && !o.fromStdin)
        error = "no command given";
    return error.empty();
}

// One command line: its reply printed; false when the connection failed.
bool run(velk::controller::Client &client, const std::vector<std::string> &words, bool &usageError) {
    char *end = nullptr;
    const unsigned long code = std::strtoul(words[0].c_str(), &end, 10);
    if (*end != '\0' || code > 0xFFFF) {
        std::cerr << "velkctl: '" << words[0] << "' is not a command code\n";
        usageError = true;
        return true;
    }
    std::vector<velk::controller::Value> values;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string error;
        auto value = velk::ctl::parseValue(words[i], error);
        if (!value) {
            std::cerr << "velkctl: " << error << "\n";
            usageError = true;
            return true;
        }
        values.push_back(std::move(*value));
    }
    const auto command = static_cast<uint16_t>(code);
    if (command == kDisconnect) {
        if (!client.send(command, values))
            return false;
        std::cout << command << " sent" << std::endl;
        return true;
    }
    auto reply = client.call(command, values);
    if (!reply)
        return false;
    std::cout << command << ' ' << reply->result;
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
    velk::controller::Client client;
    if (!client.connect(options.host, options.port,
                        std::chrono::milliseconds(options.connectTimeoutMs))) {
        std::cerr << "velkctl: " << client.lastError() << "\n";
        return 2;
    }
    client.setReplyTimeout(std::chrono::milliseconds(options.replyTimeoutMs));
    bool usageError = false;
    auto runOne = [&](const std::vector<std::string> &words) {
        if (words.empty() || usageError)
            return true;
        if (run(client, words, usageError))
            return true;
        std::cerr << "velkctl: " << client.lastError() << "\n";
        return false;
    };
    for (const auto &words : options.commands)
        if (!runOne(words))
            return 2;
    if (options.fromStdin)
        for (std::string line; !usageError && std::getline(std::cin, line);)
            if (!runOne(splitWords(line)))
                return 2;
    return usageError ? 1 : 0;
}
