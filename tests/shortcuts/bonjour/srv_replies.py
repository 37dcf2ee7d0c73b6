#!/usr/bin/python3
# Prints SRV replies as a DNS server sends them, one a line: the expected
# host, the expected port and the reply's bytes in hex. dnspython compresses
# the names, so the target points back into the question.
import dns.message, dns.rrset, dns.rdatatype, dns.rdataclass

def reply(qname, target, port, extra_answers=()):
    query = dns.message.make_query(qname, dns.rdatatype.SRV)
    response = dns.message.make_response(query)
    response.answer.append(dns.rrset.from_text(qname, 120, "IN", "SRV", "0 0 %d %s" % (port, target)))
    for rrset in extra_answers:
        response.answer.append(rrset)
    return response.to_wire()

cases = [
    ("mini.local.", 2222, reply("Mini._sftp-ssh._tcp.local.", "mini.local.", 2222)),
    ("lab.local.", 2121, reply("Lab\\.Server._ftp._tcp.local.", "lab.local.", 2121)),
    # the target shares only "local." with the question
    ("files.example.local.", 21, reply("Files._ftp._tcp.local.", "files.example.local.", 21)),
    # a second answer after the SRV one is not read
    ("mini.local.", 22, reply("Mini._ssh._tcp.local.", "mini.local.", 22,
                              [dns.rrset.from_text("mini.local.", 120, "IN", "A", "127.0.0.1")])),
]
for host, port, wire in cases:
    print(host, port, wire.hex())
