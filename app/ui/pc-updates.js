// Desktop update module: My Target Read, Reviews and the quick Read button. Not built yet.
