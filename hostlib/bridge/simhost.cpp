// The stand-alone host (filled in next).
