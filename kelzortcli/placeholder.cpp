// The program's frame lands here.
