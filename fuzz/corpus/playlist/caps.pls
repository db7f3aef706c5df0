[PLAYLIST]
FILE1=host.example.org:8000/mount
FILE10=C:\x.mp3
