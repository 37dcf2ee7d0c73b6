#!/usr/bin/python3
"""Writes the preference domain file of the favorites client for one case:
    relayo_favorites.py CASE FOLDER
The keyed archives are made here independently of the program: plistlib's
binary writer with real UIDs, objects and class descriptions."""
import plistlib
import sys
from plistlib import UID


class Archive:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def cls(self, name, chain):
        if name not in self.classes:
            self.classes[name] = self.add({"$classname": name, "$classes": [name] + chain})
        return self.classes[name]

    def string(self, text):
        return self.add(text)

    def array(self, uids):
        return self.add({"$class": self.cls("NSMutableArray", ["NSArray", "NSObject"]), "NS.objects": list(uids)})

    def collection(self, name, items, kind="FavoriteCollection"):
        return self.add({"$class": self.cls(kind, ["FavoriteCollection", "NSObject"]),
                         "name": self.string(name), "contents": self.array(items)})

    def favorite(self, nickname, server, protocol, port=0, user="anna", password=None, path="/pub", prompt=False):
        body = {"$class": self.cls("Favorite", ["NSObject"]), "nickname": self.string(nickname),
                "server": self.string(server), "protocol": self.string(protocol), "username": self.string(user),
                "initialRemotePath": self.string(path), "initialLocalPath": self.string("/tmp"),
                "port": port, "stringEncoding": 4, "folderLinkingEnabled": False, "passiveModeEnabled": True,
                "dockSendEnabled": False, "promptForPassword": prompt}
        if password is not None:
            body["password"] = self.string(password)
        return self.add(body)

    def data(self, root):
        return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root},
                               "$objects": self.objects}, fmt=plistlib.FMT_BINARY)


def good_archive():
    a = Archive()
    work = a.collection("Work", [
        a.favorite("Plain", "ftp.example.com", "FTP", port=0, password="secret"),
        a.favorite("Secure", "sftp.example.com", "SFTP", port=0, password="PasswordInKeychain"),
        a.favorite("Odd Port", "ftp.example.com", "FTP", port=2121, password="pw"),
        a.favorite("Lower", "ftp.example.com", "ftp"),
        a.favorite("Socks", "socks.example.com", "SOCKS"),
    ])
    skipped = [a.collection(name, [a.favorite("Hidden " + name, "h.example.com", "FTP")], kind)
               for name, kind in (("History", "HistoryCollection"), ("iDisk", "DotMacCollection"),
                                  ("Rendezvous", "BonjourCollection"))]
    other = a.collection("Home", [a.favorite("Home", "home.example.com", "SFTP", port=2222, password="x")])
    root = a.collection("RootCollection", [work] + skipped + [other])
    return a.data(root)


def broken(kind):
    if kind == "garbage":
        return b"bplist00 this is not a property list at all"
    if kind == "truncated":
        return good_archive()[:-40]
    a = Archive()
    if kind == "uid-out-of-range":
        root = a.add({"$class": a.cls("FavoriteCollection", ["NSObject"]), "name": UID(9999), "contents": UID(9998)})
    elif kind == "cycle":
        arr = UID(len(a.objects) + 1)
        a.cls("NSArray", ["NSObject"])
        arr = a.add({"$class": a.classes["NSArray"], "NS.objects": []})
        a.objects[arr.data]["NS.objects"].append(arr)
        root = a.add({"$class": a.cls("FavoriteCollection", ["NSObject"]), "name": a.string("RootCollection"),
                      "contents": arr})
    elif kind == "wrong-type":
        root = a.add({"$class": a.cls("FavoriteCollection", ["NSObject"]), "name": a.string("RootCollection"),
                      "contents": a.string("not an array")})
    elif kind == "unknown-class":
        root = a.add({"$class": a.cls("NSWindowController", ["NSObject"]), "name": a.string("RootCollection")})
    elif kind == "deep":
        inner = a.array([])
        for _ in range(500):
            inner = a.array([inner])
        root = a.add({"$class": a.cls("FavoriteCollection", ["NSObject"]), "name": a.string("RootCollection"),
                      "contents": inner})
    elif kind == "shared":
        # Each level names the one below twice: shared, never a cycle.
        inner = a.array([])
        for _ in range(60):
            inner = a.array([inner, inner])
        root = a.add({"$class": a.cls("FavoriteCollection", ["NSObject"]), "name": a.string("RootCollection"),
                      "contents": inner})
    else:
        raise SystemExit("unknown case " + kind)
    return a.data(root)


def favorite_dict(nickname, port, **extra):
    d = {"Nickname": nickname, "RemoteHost": "files.example.com", "RemoteUser": "anna", "InitialPath": "/pub",
         "Protocol": "FTP", "RemotePort": port}
    d.update(extra)
    return d


def main():
    case, folder = sys.argv[1], sys.argv[2]
    new, old = {}, {}
    if case == "archive":
        new["Collections2"] = good_archive()
        new["Collections"] = [{"CollectionType": "FolderType", "CollectionContents": [favorite_dict("Unread", 21)]}]
        old["Favorites"] = [favorite_dict("Unread Old", 21)]
    elif case.startswith("broken-"):
        new["Collections2"] = broken(case[len("broken-"):])
    elif case == "collections":
        new["Collections"] = [
            {"CollectionType": "FolderType", "CollectionContents": [
                favorite_dict("Text Zero", "0", RemotePassword="pw"),
                favorite_dict("Text Port", "2121", RemotePassword="pw"),
                favorite_dict("Prompted", 0, RemotePassword="pw", PromptForPassword=True),
                favorite_dict("No Password", 0),
                favorite_dict("Anonymous", 0, RemoteUser=""),
                favorite_dict("Bad Kind", 21, RemotePassword=7),
                favorite_dict("SFTP Zero", "0", Protocol="SFTP", RemotePassword="pw"),
                "not a favorite"]},
            {"CollectionType": "SmartType", "CollectionContents": [favorite_dict("Smart", 21)]},
        ]
    elif case == "bad-port":
        new["Collections"] = [{"CollectionType": "FolderType", "CollectionContents": [
            favorite_dict("Before", 21), favorite_dict("Minus", "-1"), favorite_dict("After", 21)]}]
    elif case == "big-port":
        new["Collections"] = [{"CollectionType": "FolderType", "CollectionContents": [favorite_dict("Big", "70000")]}]
    elif case == "old":
        old["Favorites"] = [favorite_dict("Old One", 21, RemotePassword="pw"), 5]
    elif case == "wrong-top":
        new["Collections2"] = "not data"
    for name, values in (("com.skerrylabs.Relayo3", new), ("com.skerrylabs.Relayo", old)):
        with open(folder + "/" + name + ".plist", "wb") as out:
            plistlib.dump(values, out, fmt=plistlib.FMT_BINARY)


main()
