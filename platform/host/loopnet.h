// An in-process network for tests: a hub that carries datagrams between its nodes at once, with
// the behaviour of the UDP network (a broadcast reaches every node, the sender's own too; a
// datagram for a node that is not there is lost). Each node is one machine's HostNetwork, named
// 127.0.0.1 and its port. Any thread.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pc/hostif.h"

namespace host {

class LoopbackNode;

class LoopbackHub {
public:
    LoopbackHub() = default;
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;
    // A node at 127.0.0.1:port; it belongs to the caller and must go before the hub.
    std::unique_ptr<LoopbackNode> Join(uint16_t port);

private:
    friend class LoopbackNode;
    struct Datagram {
        pc::NetNode from;
        std::vector<uint8_t> bytes;
    };
    void Leave(LoopbackNode* node);
    bool Carry(const pc::NetNode& from, const pc::NetNode& to, const uint8_t* data, size_t bytes);
    std::mutex lock_;
    std::vector<LoopbackNode*> nodes_;
};

class LoopbackNode : public pc::HostNetwork {
public:
    ~LoopbackNode() override;
    bool Open(std::string& why) override;
    pc::NetNode Node() const override { return node_; }
    bool Send(const pc::NetNode& to, const uint8_t* data, size_t bytes) override;
    bool Receive(pc::NetNode& from, std::vector<uint8_t>& data, size_t maxBytes) override;
    // Datagrams waiting (tests).
    size_t Waiting();
    // A node that refuses to open, with this reason (tests of a network that is not there).
    void RefuseOpen(const std::string& why) { refusal_ = why; }

private:
    friend class LoopbackHub;
    LoopbackNode(LoopbackHub& hub, uint16_t port);
    LoopbackHub& hub_;
    pc::NetNode node_;
    std::string refusal_;
    bool open_ = false;
    std::deque<LoopbackHub::Datagram> queue_;  // guarded by the hub's lock
};

// The node of 127.0.0.1 and a port.
pc::NetNode LocalNode(uint16_t port);

}  // namespace host
