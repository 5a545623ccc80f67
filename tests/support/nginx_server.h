// SPDX-License-Identifier: MIT
// A real nginx on loopback for tests and benchmarks: a config written into a temporary
// folder, started in the foreground on free ports, stopped and removed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hopcheck::test {

class TNginxServer {
public:
    // ServerBlocks: the text placed inside the config's http { } block. "@PORT0@",
    // "@PORT1@", ... stand for PortCount free loopback ports, "@ROOT@" for the document
    // folder and "@DIR@" for the server's own folder.
    explicit TNginxServer(const std::string& ServerBlocks, int PortCount = 1);
    ~TNginxServer();
    TNginxServer(const TNginxServer&) = delete;
    TNginxServer& operator=(const TNginxServer&) = delete;

    // Writes a file below the document folder (before or after Start).
    void WriteFile(const std::string& RelativePath, const std::string& Content);
    // Writes a file of Size bytes of a repeating pattern below the document folder.
    void WriteSizedFile(const std::string& RelativePath, uint64_t Size);
    // Starts nginx and waits until every port accepts connections; false (with Error()
    // telling why) when it does not come up within a few seconds.
    bool Start();
    void Stop();

    uint16_t Port(int Index = 0) const { return ports_.at(static_cast<size_t>(Index)); }
    const std::string& Root() const { return root_; }
    const std::string& Dir() const { return dir_; }
    const std::string& Error() const { return error_; }
    // The path of the nginx binary, or "" when it is not installed.
    static std::string Binary();

private:
    bool StartOnce();
    // True when nginx's logs tell of a port it could not bind.
    bool LostAPort() const;
    std::string Expand(const std::string& Text) const;

    std::string dir_;
    std::string root_;
    std::string config_;
    std::string error_;
    std::vector<uint16_t> ports_;
    int pid_ = -1;
};

}  // namespace hopcheck::test
