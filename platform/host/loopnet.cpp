/*
 * Passes datagrams between nodes in one process by copying them straight into the receivers'
 * queues. Join registers a node with the hub, and its destructor takes it out again, so the hub's
 * list holds no dead pointers. One lock in the hub guards the list and the queues of its nodes.
 */
#include "platform/host/loopnet.h"

#include <algorithm>

namespace host {

pc::NetNode LocalNode(uint16_t port) {
    // The port is split high byte first: 5000 is 1388h and gives 13h, 88h.
    return pc::NetNode{127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}

std::unique_ptr<LoopbackNode> LoopbackHub::Join(uint16_t port) {
    // The constructor is private to the hub's friendship, which std::make_unique does not share.
    std::unique_ptr<LoopbackNode> node(new LoopbackNode(*this, port));
    std::lock_guard<std::mutex> g(lock_);
    nodes_.push_back(node.get());
    return node;
}

void LoopbackHub::Leave(LoopbackNode* node) {
    std::lock_guard<std::mutex> g(lock_);
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
}

bool LoopbackHub::Carry(const pc::NetNode& from, const pc::NetNode& to, const uint8_t* data, size_t bytes) {
    std::lock_guard<std::mutex> g(lock_);
    // A node that has not been opened is passed over, even by a broadcast.
    for (LoopbackNode* n : nodes_)
        if (n->open_ && (to == pc::kBroadcastNode || n->node_ == to))
            n->queue_.push_back({from, std::vector<uint8_t>(data, data + bytes)});
    return true;
}

LoopbackNode::LoopbackNode(LoopbackHub& hub, uint16_t port) : hub_(hub), node_(LocalNode(port)) {}

LoopbackNode::~LoopbackNode() { hub_.Leave(this); }

bool LoopbackNode::Open(std::string& why) {
    if (!refusal_.empty()) {
        why = refusal_;
        return false;
    }
    std::lock_guard<std::mutex> g(hub_.lock_);
    open_ = true;
    return true;
}

bool LoopbackNode::Send(const pc::NetNode& to, const uint8_t* data, size_t bytes) {
    return open_ && hub_.Carry(node_, to, data, bytes);
}

bool LoopbackNode::Receive(pc::NetNode& from, std::vector<uint8_t>& data, size_t maxBytes) {
    std::lock_guard<std::mutex> g(hub_.lock_);
    while (!queue_.empty()) {
        LoopbackHub::Datagram d = std::move(queue_.front());
        queue_.pop_front();
        // A datagram too big for the caller is dropped whole, and the next one is tried.
        if (d.bytes.size() > maxBytes) continue;
        from = d.from;
        data = std::move(d.bytes);
        return true;
    }
    return false;
}

size_t LoopbackNode::Waiting() {
    std::lock_guard<std::mutex> g(hub_.lock_);
    return queue_.size();
}

}  // namespace host
