[playlist]
NumberOfEntries=2
File2=../stream
File1=http://a.example.org:8000/live
Title1=A
