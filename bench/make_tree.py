"""A tree of COUNT files under ROOT, folders of 200, each a hard link to a
file of LIST taken in turn (a copy where a link cannot be made):

    make_tree.py LIST ROOT COUNT"""
import os
import shutil
import sys

corpus = [line.rstrip("\n") for line in open(sys.argv[1], encoding="utf-8", errors="surrogateescape")]
root, count = sys.argv[2], int(sys.argv[3])
for i in range(count):
    source = corpus[i % len(corpus)]
    folder = os.path.join(root, f"{i // 200:03d}")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, f"{i:05d}-{os.path.basename(source)}")
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)
